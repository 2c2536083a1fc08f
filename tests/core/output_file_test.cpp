// OutputFile::open_replacing and commit: what each kind of name becomes,
// what is left when the output is never committed or the commit fails,
// owners and permission bits, refused names, FIFOs, the file-size limit
// and two writers racing for one name.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"

namespace vortlin {
// The portable build (VORTLIN_PORTABLE) has no unnamed temporary files.
#ifdef VORTLIN_PORTABLE
constexpr bool kUnnamedTemporaries = false;
#else
constexpr bool kUnnamedTemporaries = true;
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

class Output : public ::testing::Test {
public:  // the cases' set-up steps use the helpers
    void SetUp() override {
        char tmpl[] = "/tmp/vortlin-output-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        use_unnamed_temporaries(true);
        fail_next_output_close(0);
        fail_output_write(0, 0);
        std::string cmd = "rm -rf '" + dir_ + "'";
        (void)std::system(cmd.c_str());
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    static void put(const std::string& p, const std::string& text) {
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f << text;
    }
    static std::string get(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    // The names in the folder, hidden ones too.
    std::set<std::string> listing() const {
        std::set<std::string> names;
        DIR* d = opendir(dir_.c_str());
        while (dirent* e = d ? readdir(d) : nullptr) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.insert(n);
        }
        if (d) closedir(d);
        return names;
    }
    static int write_text(OutputFile& f, const std::string& text) {
        return f.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    static FileId id_of(const std::string& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return {st.st_dev, st.st_ino};
    }
    std::string dir_;
};

// Each kind of name, with and without O_TMPFILE: before the commit the name
// shows the earlier state and nothing else appears but, without O_TMPFILE,
// the named temporary; after it, the name (through any link) holds the new
// bytes and the links are still links.
TEST_F(Output, NamesTakeTheNewBytesOnlyOnCommit) {
    struct Case {
        const char* what;
        std::function<void(Output&)> make;  // prepares the folder
        const char* name;                   // the output's name
        const char* file;                   // where the bytes land
        const char* link;                   // a link that must stay a link, or ""
    };
    const Case cases[] = {
        {"a new name", [](Output&) {}, "new", "new", ""},
        {"an existing file", [](Output& t) { put(t.path("old"), "earlier"); }, "old", "old", ""},
        {"a link to a file",
         [](Output& t) {
             put(t.path("target"), "earlier");
             ASSERT_EQ(symlink("target", t.path("link").c_str()), 0);
         },
         "link", "target", "link"},
        {"a dangling link",
         [](Output& t) { ASSERT_EQ(symlink("target", t.path("link").c_str()), 0); }, "link", "target", "link"},
        {"a chain of links, dangling",
         [](Output& t) {
             ASSERT_EQ(mkdir(t.path("sub").c_str(), 0755), 0);
             ASSERT_EQ(symlink("sub/l2", t.path("l1").c_str()), 0);
             ASSERT_EQ(symlink("../target", t.path("sub/l2").c_str()), 0);
         },
         "l1", "target", "l1"},
        {"a name of 255 bytes", [](Output&) {}, nullptr, nullptr, ""},
    };
    const std::string long_name(255, 'n');
    for (bool unnamed : {true, false}) {
        if (unnamed && !kUnnamedTemporaries) continue;
        for (const auto& c : cases) {
            const std::string what = std::string(c.what) + (unnamed ? "" : " (named temporary)");
            TearDown();  // a fresh folder for each case
            SetUp();
            use_unnamed_temporaries(unnamed);
            c.make(*this);
            const std::string name = path(c.name ? c.name : long_name.c_str());
            const std::string file = path(c.file ? c.file : long_name.c_str());
            const std::set<std::string> before = listing();
            const std::string earlier = get(file);

            OutputFile f;
            ASSERT_EQ(f.open_replacing(name, {}), 0) << what;
            EXPECT_FALSE(f.in_place()) << what;
            EXPECT_EQ(write_text(f, "the new bytes"), 0) << what;
            EXPECT_EQ(f.flush(), 0) << what;
            EXPECT_EQ(get(file), earlier) << what;
            std::set<std::string> during = listing();
            if (unnamed) {
                EXPECT_TRUE(f.temp_name().empty()) << what;
            } else {
                const std::string temp = f.temp_name();
                const std::string base = temp.substr(temp.rfind('/') + 1);
                EXPECT_EQ(base.rfind(".vtl", 0), 0u) << what << ": " << temp;
                EXPECT_EQ(base.size(), 10u) << what << ": " << temp;
                EXPECT_EQ(during.erase(base), 1u) << what << ": " << temp;
            }
            EXPECT_EQ(during, before) << what;

            EXPECT_EQ(f.commit(), 0) << what;
            EXPECT_TRUE(f.temp_name().empty()) << what;
            EXPECT_EQ(get(file), "the new bytes") << what;
            if (*c.link) {
                struct stat st {};
                EXPECT_EQ(lstat(path(c.link).c_str(), &st), 0) << what;
                EXPECT_TRUE(S_ISLNK(st.st_mode)) << what;
            }
            std::set<std::string> after = before;
            after.insert(file.substr(dir_.size() + 1));
            EXPECT_EQ(listing(), after) << what;
        }
    }
}

// Never committed, or the commit fails: the earlier file stays as it was
// and no temporary file remains.
TEST_F(Output, AnUncommittedOutputLeavesTheEarlierFile) {
    struct Case {
        const char* what;
        std::function<void(OutputFile&)> end;
    };
    const Case cases[] = {
        {"closed", [](OutputFile& f) { f.close(); }},
        {"destroyed", [](OutputFile&) {}},
        {"close fails in commit", [](OutputFile& f) {
             fail_next_output_close(EIO);
             EXPECT_EQ(f.commit(), EIO);
         }},
        {"a write failed", [](OutputFile& f) {
             fail_output_write(1, ENOSPC);
             EXPECT_EQ(write_text(f, std::string(2 << 20, 'x')), ENOSPC);
             EXPECT_EQ(f.commit(), ENOSPC);
             f.close();
         }},
    };
    for (bool unnamed : {true, false}) {
        if (unnamed && !kUnnamedTemporaries) continue;
        for (bool existing : {true, false}) {
            for (const auto& c : cases) {
                const std::string what = std::string(c.what) + (unnamed ? "" : ", named temporary") +
                                         (existing ? "" : ", no earlier file");
                use_unnamed_temporaries(unnamed);
                if (existing) put(path("out"), "earlier");
                const std::set<std::string> before = listing();
                {
                    OutputFile f;
                    ASSERT_EQ(f.open_replacing(path("out"), {}), 0) << what;
                    EXPECT_EQ(write_text(f, "partial"), 0) << what;
                    c.end(f);
                }
                EXPECT_EQ(listing(), before) << what;
                if (existing) {
                    EXPECT_EQ(get(path("out")), "earlier") << what;
                }
                ::unlink(path("out").c_str());
            }
        }
    }
}

TEST_F(Output, RefusedAndExistingNames) {
    put(path("input"), "input bytes");
    put(path("other"), "other bytes");
    ASSERT_EQ(symlink("input", path("soft").c_str()), 0);
    ASSERT_EQ(link(path("input").c_str(), path("hard").c_str()), 0);
    ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
    const FileId inputs[] = {id_of(path("other")), id_of(path("input"))};
    struct Case {
        const char* name;
        bool replace;
        int status;
    };
    const Case cases[] = {
        {"input", true, kOutputIsInput},   {"soft", true, kOutputIsInput},
        {"hard", true, kOutputIsInput},    {"input", false, kOutputIsInput},
        {"other", true, kOutputIsInput},   {"folder", true, EISDIR},
        {"no/such/folder", true, ENOENT},
    };
    const std::set<std::string> before = listing();
    for (const auto& c : cases) {
        OutputOptions o;
        o.replace_existing = c.replace;
        o.refuse = inputs;
        o.refuse_count = 2;
        OutputFile f;
        EXPECT_EQ(f.open_replacing(path(c.name), o), c.status) << c.name;
        EXPECT_FALSE(f.is_open()) << c.name;
        EXPECT_EQ(listing(), before) << c.name;
        EXPECT_EQ(get(path("input")), "input bytes") << c.name;
    }

    // Not replacing: an existing file is refused before anything is made,
    // and one that appears before the commit is kept.
    OutputOptions keep;
    keep.replace_existing = false;
    for (bool unnamed : {true, false}) {
        if (unnamed && !kUnnamedTemporaries) continue;
        use_unnamed_temporaries(unnamed);
        OutputFile f;
        EXPECT_EQ(f.open_replacing(path("other"), keep), EEXIST);
        EXPECT_EQ(listing(), before);
        ASSERT_EQ(f.open_replacing(path("late"), keep), 0);
        EXPECT_EQ(write_text(f, "mine"), 0);
        put(path("late"), "theirs");
        EXPECT_EQ(f.commit(), EEXIST) << unnamed;
        EXPECT_EQ(get(path("late")), "theirs");
        std::set<std::string> after = before;
        after.insert("late");
        EXPECT_EQ(listing(), after);
        ::unlink(path("late").c_str());
    }
}

// Devices and FIFOs are written in place; a FIFO without a reader fails at
// once instead of waiting for one. Reading a character device does not
// disturb writing it, so one is never refused as an input.
TEST_F(Output, DevicesAndFifosInPlace) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    OutputFile f;
    EXPECT_EQ(f.open_replacing(path("fifo"), {}), ENXIO);

    const int reader = ::open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(f.open_replacing(path("fifo"), {}), 0);
    EXPECT_TRUE(f.in_place());
    EXPECT_EQ(fcntl(f.fd(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(write_text(f, "through"), 0);
    EXPECT_EQ(f.commit(), 0);
    char buf[16] = {};
    EXPECT_EQ(::read(reader, buf, sizeof buf), 7);
    EXPECT_EQ(std::string(buf), "through");
    ::close(reader);

    const FileId null_id = id_of("/dev/null");
    OutputOptions o;
    o.replace_existing = false;
    o.refuse = &null_id;
    o.refuse_count = 1;
    ASSERT_EQ(f.open_replacing("/dev/null", o), 0);
    EXPECT_TRUE(f.in_place());
    EXPECT_EQ(f.commit(), 0);
}

// Permission bits and owners. Runs the cases that need root only as root.
TEST_F(Output, ModesAndOwners) {
    const mode_t old_mask = umask(027);
    OutputFile f;
    ASSERT_EQ(f.open_replacing(path("fresh"), {}), 0);
    ASSERT_EQ(f.commit(), 0);
    struct stat st {};
    ASSERT_EQ(stat(path("fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "0666 less the umask";
    umask(old_mask);

    put(path("kept"), "x");
    ASSERT_EQ(chmod(path("kept").c_str(), 0604), 0);
    ASSERT_EQ(f.open_replacing(path("kept"), {}), 0);
    ASSERT_EQ(f.commit(), 0);
    ASSERT_EQ(stat(path("kept").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);

    if (geteuid() != 0) GTEST_SKIP() << "owners can be kept only by root";
    // Root keeps another user's owner, group and set-ID bits.
    put(path("theirs"), "x");
    ASSERT_EQ(chown(path("theirs").c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod(path("theirs").c_str(), 06755), 0);
    ASSERT_EQ(f.open_replacing(path("theirs"), {}), 0);
    ASSERT_EQ(f.commit(), 0);
    ASSERT_EQ(stat(path("theirs").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mode & 07777, 06755u);

    // Another user replacing root's set-ID file cannot keep its owner: the
    // new file (theirs) must not be set-ID.
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    put(path("roots"), "x");
    ASSERT_EQ(chmod(path("roots").c_str(), 06755), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        OutputFile g;
        _exit(g.open_replacing(path("roots"), {}) == 0 && g.commit() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(stat(path("roots").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// Under a file-size limit a write that would pass it writes what fits and
// fails with EFBIG; the process is not sent SIGXFSZ, and a replacing
// output leaves the earlier file. Run in a child, whose limit and death
// (if the check failed) stay its own.
TEST_F(Output, FileSizeLimit) {
    put(path("earlier"), "earlier");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rlimit rl{};
        getrlimit(RLIMIT_FSIZE, &rl);
        rl.rlim_cur = 10000;
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(2);
        const std::string big(25000, 'b');
        OutputFile f;
        if (f.open(path("direct")) != 0) _exit(3);
        if (write_text(f, big.substr(0, 6000)) != 0 || f.flush() != 0) _exit(4);
        if (write_text(f, big) != 0 || f.flush() != EFBIG) _exit(4);
        f.close();
        if (f.open_replacing(path("earlier"), {}) != 0) _exit(5);
        if (write_text(f, big.substr(0, 9000)) != 0 || f.flush() != 0) _exit(6);
        if (write_text(f, big.substr(0, 1001)) != 0 || f.commit() != EFBIG) _exit(7);
        f.close();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(get(path("direct")).size(), 10000u) << "what fits is written";
    EXPECT_EQ(get(path("earlier")), "earlier");
    EXPECT_EQ(listing(), (std::set<std::string>{"direct", "earlier"}));
}

// Two writers racing for one name: the name ends with one whole output.
TEST_F(Output, RacingWritersLeaveOneWholeFile) {
    const std::string a(3 << 20, 'a'), b(3 << 20, 'b');
    for (bool unnamed : {true, false}) {
        if (unnamed && !kUnnamedTemporaries) continue;
        use_unnamed_temporaries(unnamed);
        for (int round = 0; round < 4; ++round) {
            auto writer = [&](const std::string& text) {
                OutputFile f;
                ASSERT_EQ(f.open_replacing(path("race"), {}), 0);
                for (std::size_t i = 0; i < text.size(); i += 4096)
                    ASSERT_EQ(f.write(reinterpret_cast<const std::uint8_t*>(text.data()) + i, 4096), 0);
                EXPECT_EQ(f.commit(), 0);
            };
            std::thread t1(writer, a), t2(writer, b);
            t1.join();
            t2.join();
            const std::string got = get(path("race"));
            EXPECT_TRUE(got == a || got == b) << "a mixed file, round " << round;
            EXPECT_EQ(listing(), std::set<std::string>{"race"});
        }
    }
}

}  // namespace
}  // namespace vortlin
