// OutputFile::open_replacing and commit: what each kind of name becomes,
// what is left when the output is never committed or the commit fails,
// owners and permission bits, refused names, FIFOs, the file-size limit
// and two writers racing for one name. On Windows, the cases without
// links, modes, FIFOs or fork, and Windows' own: a file open elsewhere is
// replaced, attributes are kept, the null device is written in place, and
// every name of one file is that file.
#include <gtest/gtest.h>

#include "scratch_dir.h"
#if !defined(_WIN32)
#include "interrupter.h"
#endif

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "platform/platform.h"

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
        dir_ = scratch::make_dir("vortlin-output");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        use_unnamed_temporaries(true);
        fail_next_output_close(0);
        fail_output_write(0, 0);
#if defined(_WIN32)
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir_, ec))
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(dir_, ec);
        dir_.clear();
#else
        std::string cmd = "rm -rf '" + dir_ + "'";
        (void)std::system(cmd.c_str());
#endif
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
#if defined(_WIN32)
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) names.insert(e.path().filename().string());
        return names;
#else
        DIR* d = opendir(dir_.c_str());
        while (dirent* e = d ? readdir(d) : nullptr) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.insert(n);
        }
        if (d) closedir(d);
        return names;
#endif
    }
    static int write_text(OutputFile& f, const std::string& text) {
        return f.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    static platform::FileIdentity id_of(const std::string& p) {
#if defined(_WIN32)
        platform::FileIdentity id;
        (void)platform::identify(p.c_str(), id);
        return {id.device, id.number};
#else
        struct stat st {};
        ::stat(p.c_str(), &st);
        return {st.st_dev, st.st_ino};
#endif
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
#if !defined(_WIN32)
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
#endif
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
#if defined(_WIN32)
                // Marked for deletion, the file keeps its hidden name until
                // it is renamed or goes.
                const auto temp = std::find_if(during.begin(), during.end(),
                                               [](const std::string& n) { return n.rfind(".vtl", 0) == 0; });
                ASSERT_NE(temp, during.end()) << what;
                EXPECT_EQ(temp->size(), 10u) << what << ": " << *temp;
                during.erase(temp);
#endif
            } else {
                const std::string temp = f.temp_name();
                const std::string base = temp.substr(temp.find_last_of("/\\") + 1);
                EXPECT_EQ(base.rfind(".vtl", 0), 0u) << what << ": " << temp;
                EXPECT_EQ(base.size(), 10u) << what << ": " << temp;
                EXPECT_EQ(during.erase(base), 1u) << what << ": " << temp;
            }
            EXPECT_EQ(during, before) << what;

            EXPECT_EQ(f.commit(), 0) << what;
            EXPECT_TRUE(f.temp_name().empty()) << what;
            EXPECT_EQ(get(file), "the new bytes") << what;
            if (*c.link) {
                std::error_code ec;
                EXPECT_TRUE(std::filesystem::is_symlink(path(c.link), ec)) << what;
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
                std::remove(path("out").c_str());
            }
        }
    }
}

TEST_F(Output, RefusedAndExistingNames) {
    put(path("input"), "input bytes");
    put(path("other"), "other bytes");
#if !defined(_WIN32)
    ASSERT_EQ(symlink("input", path("soft").c_str()), 0);
    ASSERT_EQ(link(path("input").c_str(), path("hard").c_str()), 0);
    ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
#else
    std::error_code ec;
    std::filesystem::create_hard_link(path("input"), path("hard"), ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(std::filesystem::create_directory(path("folder"), ec)) << ec.message();
#endif
    const platform::FileIdentity inputs[] = {id_of(path("other")), id_of(path("input"))};
    struct Case {
        const char* name;
        bool replace;
        int status;
    };
    const Case cases[] = {
        {"input", true, kOutputIsInput},
#if !defined(_WIN32)
        {"soft", true, kOutputIsInput},
#endif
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
        std::remove(path("late").c_str());
    }
}

#if !defined(_WIN32)
// Devices and FIFOs are written in place; a FIFO without a reader waits
// for one until a signal is caught. Reading a character device does not
// disturb writing it, so one is never refused as an input.
TEST_F(Output, DevicesAndFifosInPlace) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    OutputFile f;
    EXPECT_EQ(test::interrupted([&] { return f.open_replacing(path("fifo"), {}); }), EINTR);
    EXPECT_FALSE(f.is_open());
    // A reader that comes later is waited for.
    {
        std::string got;
        std::thread late([&] {
            const timespec pause{0, 50000000};
            ::nanosleep(&pause, nullptr);
            const int r = ::open(path("fifo").c_str(), O_RDONLY);
            char buf[16] = {};
            if (r >= 0 && ::read(r, buf, sizeof buf - 1) > 0) got = buf;
            if (r >= 0) ::close(r);
        });
        ASSERT_EQ(f.open_replacing(path("fifo"), {}), 0);
        EXPECT_EQ(write_text(f, "waited"), 0);
        EXPECT_EQ(f.commit(), 0);
        late.join();
        EXPECT_EQ(got, "waited");
    }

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

    const platform::FileIdentity null_id = id_of("/dev/null");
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

#endif  // !defined(_WIN32)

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

#if defined(_WIN32)
// A file open elsewhere (shared for deletion, as every input here is) is
// replaced all the same: its reader keeps the earlier bytes, the name
// gets the new ones, and once the reader closes nothing else is left. A
// read-only file is replaced too and the new one is read-only.
TEST_F(Output, AFileOpenElsewhereIsReplaced) {
    for (bool read_only : {false, true}) {
        const std::string what = read_only ? "read-only" : "writable";
        put(path("held"), "earlier");
        std::error_code ec;
        namespace fs = std::filesystem;
        if (read_only)
            fs::permissions(path("held"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove, ec);
        int reader = -1;
        ASSERT_EQ(platform::open_read(path("held").c_str(), platform::OpenWait::never, reader), 0) << what;
        OutputFile f;
        ASSERT_EQ(f.open_replacing(path("held"), {}), 0) << what;
        EXPECT_EQ(write_text(f, "the new bytes"), 0) << what;
        EXPECT_EQ(f.commit(), 0) << what;
        EXPECT_EQ(get(path("held")), "the new bytes") << what;
        char buf[16] = {};
        std::size_t got = 0;
        EXPECT_EQ(platform::read_some(reader, buf, sizeof buf, got), 0) << what;
        EXPECT_EQ(std::string(buf, got), "earlier") << what;
        EXPECT_EQ(platform::close(reader), 0);
        EXPECT_EQ(listing(), std::set<std::string>{"held"}) << what;
        const auto perms = std::filesystem::status(path("held"), ec).permissions();
        EXPECT_EQ((perms & std::filesystem::perms::owner_write) == std::filesystem::perms::none, read_only) << what;
        std::filesystem::permissions(path("held"), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ec);
        std::remove(path("held").c_str());
    }
}

// The desired file a delta holds open between calls can be replaced under
// its name (a script writes a new version); the next call sees the new
// file, and a call on the same file reuses the descriptor it holds.
TEST_F(Output, TheHeldDesiredFileCanBeReplaced) {
    put(path("desired"), "first");
    platform::FileIdentity first;
    int fd = -1;
    {
        const DesiredFile d = open_desired_file(path("desired"));
        ASSERT_EQ(d.status, DesiredStatus::ok);
        EXPECT_EQ(d.file_size, 5u);
        first = d.id;
    }
    OutputFile f;
    ASSERT_EQ(f.open_replacing(path("desired"), {}), 0);
    EXPECT_EQ(write_text(f, "second!"), 0);
    ASSERT_EQ(f.commit(), 0);
    for (int call = 0; call < 2; ++call) {
        const DesiredFile d = open_desired_file(path("desired"));
        ASSERT_EQ(d.status, DesiredStatus::ok) << call;
        EXPECT_EQ(d.file_size, 7u) << call;
        EXPECT_FALSE(d.id == first) << call;
        if (call == 1) {
            EXPECT_EQ(d.fd, fd) << "the same file: the held descriptor again";
        }
        fd = d.fd;
        char buf[16] = {};
        std::size_t got = 0;
        EXPECT_EQ(platform::read_some(d.fd, buf, sizeof buf, got), 0) << call;
        EXPECT_EQ(std::string(buf, got), "second!") << call;
    }
    EXPECT_EQ(open_desired_file(dir_).status, DesiredStatus::open_failed);
    close_held_desired_file();
    EXPECT_EQ(listing(), std::set<std::string>{"desired"});
}

// The held desired file deleted by a script is gone for the next call too,
// although where deletion waits for the last handle its name still finds
// it: the call fails as for a missing file rather than reading the old
// bytes, and lets the file go.
TEST_F(Output, TheHeldDesiredFileDeletedIsGone) {
    // Wine keeps a deleted file that is still open openable under its name
    // and never reports it as deleted, as Windows does: only Windows can
    // show this.
    if (platform::loaded_library_symbol("ntdll.dll", "wine_get_version") != nullptr)
        GTEST_SKIP() << "Wine does not delete as Windows does";
    put(path("desired"), "first");
    {
        const DesiredFile d = open_desired_file(path("desired"));
        ASSERT_EQ(d.status, DesiredStatus::ok);
    }
    ASSERT_EQ(std::remove(path("desired").c_str()), 0);
    {
        const DesiredFile d = open_desired_file(path("desired"));
        EXPECT_EQ(d.status, DesiredStatus::open_failed);
        EXPECT_EQ(d.error, ENOENT);
    }
    EXPECT_EQ(listing(), std::set<std::string>{});
    put(path("desired"), "second!");
    const DesiredFile d = open_desired_file(path("desired"));
    ASSERT_EQ(d.status, DesiredStatus::ok);
    EXPECT_EQ(d.file_size, 7u);
}

// Every name of one file is that file: another case, the other separator,
// a hard link. Each is refused as an input, and names_file knows it.
TEST_F(Output, EveryNameOfOneFileIsThatFile) {
    put(path("input"), "input bytes");
    std::error_code ec;
    std::filesystem::create_hard_link(path("input"), path("hard"), ec);
    ASSERT_FALSE(ec) << ec.message();
    const platform::FileIdentity id = id_of(path("input"));
    OutputOptions o;
    o.refuse = &id;
    o.refuse_count = 1;
    for (const std::string& name : {path("INPUT"), dir_ + "\\input", dir_ + "/./input", path("hard")}) {
        EXPECT_TRUE(names_file(name, id)) << name;
        OutputFile f;
        EXPECT_EQ(f.open_replacing(name, o), kOutputIsInput) << name;
    }
    EXPECT_FALSE(names_file(path("missing"), id));
    EXPECT_EQ(get(path("input")), "input bytes");
    EXPECT_EQ(listing(), (std::set<std::string>{"hard", "input"}));
}

// The null device, however it is spelt, is written in place and is never
// refused as an input; a folder named with either separator takes the
// temporary file beside the target.
TEST_F(Output, DevicesAndFoldersOnWindows) {
    for (const char* name : {"NUL", "nul", "NUL:"}) {
        OutputFile f;
        ASSERT_EQ(f.open_replacing(name, {}), 0) << name;
        EXPECT_TRUE(f.in_place()) << name;
        EXPECT_EQ(write_text(f, "gone"), 0) << name;
        EXPECT_EQ(f.commit(), 0) << name;
        InputInfo info;
        ASSERT_EQ(open_input(name, info), 0) << name;
        EXPECT_EQ(info.kind, InputKind::empty_device) << name;
        EXPECT_EQ(platform::close(info.fd), 0);
    }
    std::error_code ec;
    ASSERT_TRUE(std::filesystem::create_directory(path("sub"), ec));
    OutputFile f;
    EXPECT_EQ(f.open_replacing(dir_ + "\\sub", {}), EISDIR);
    EXPECT_EQ(f.open_replacing(dir_ + "\\none\\out", {}), ENOENT);
    ASSERT_EQ(f.open_replacing(dir_ + "\\sub\\out", {}), 0);
    EXPECT_EQ(write_text(f, "bytes"), 0);
    EXPECT_EQ(f.commit(), 0);
    EXPECT_EQ(get(path("sub/out")), "bytes");
    std::set<std::string> sub;
    for (const auto& e : std::filesystem::directory_iterator(path("sub"), ec)) sub.insert(e.path().filename().string());
    EXPECT_EQ(sub, std::set<std::string>{"out"});
    EXPECT_EQ(listing(), std::set<std::string>{"sub"});
}
#endif  // defined(_WIN32)

}  // namespace
}  // namespace vortlin
