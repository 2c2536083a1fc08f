// A file that another open holds the way Regina's and ooRexx's streams hold
// theirs (the C runtime's fopen, which shares reading and writing but not
// deletion). On Windows it cannot be replaced: the commit fails with the
// error whose text tells the script to close its stream, the same text in
// the tool and in every function, and leaves the file and its folder as
// they were; once the stream is closed the same output commits. On POSIX
// the file is replaced as any file is.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/file_io.h"
#include "platform/platform.h"
#include "scratch_dir.h"

namespace vortlin {
namespace {

std::string contents(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t entries(const std::string& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

// Writes `text` through a new OutputFile for `name` and commits it.
int replace(const std::string& name, const std::string& text) {
    OutputFile f;
    if (const int e = f.open_replacing(name, {}); e != 0) return e;
    if (const int e = f.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); e != 0) return e;
    return f.commit();
}

TEST(HeldOpen, AFileAStreamHoldsIsReplacedOnlyWhereTheSystemAllows) {
    const std::string dir = scratch::make_dir("vortlin-held");
    ASSERT_FALSE(dir.empty());
    const std::string name = dir + "/copy.bin";
    { std::ofstream(name, std::ios::binary) << "the old bytes"; }

    std::FILE* stream = std::fopen(name.c_str(), "rb");  // as a script's charin leaves it
    ASSERT_NE(stream, nullptr);
    const int e = replace(name, "the new bytes");
#if defined(_WIN32)
    EXPECT_EQ(e, EBUSY);
    EXPECT_TRUE(platform::held_open_elsewhere(e));
    EXPECT_EQ(platform::error_text(e),
              "is open in another program or in this script: close it first, e.g. `call stream name, 'c', 'close'`");
    EXPECT_EQ(contents(name), "the old bytes");
    EXPECT_EQ(entries(dir), 1u);  // no temporary left beside it
    std::fclose(stream);
    EXPECT_EQ(replace(name, "the new bytes"), 0);
#else
    EXPECT_EQ(e, 0);
    EXPECT_FALSE(platform::held_open_elsewhere(EBUSY));
    std::fclose(stream);
#endif
    EXPECT_EQ(contents(name), "the new bytes");
    EXPECT_EQ(entries(dir), 1u);
    scratch::remove_dir(dir);
}

}  // namespace
}  // namespace vortlin
