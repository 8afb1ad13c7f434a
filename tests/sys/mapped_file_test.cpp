// A file mapped read-only: its bytes as they are on disk, and the same refusals as a bounded read.

#include "sys/mapped_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <stdlib.h>
#include <string_view>
#include <sys/stat.h>

namespace sys {
namespace {

namespace fs = std::filesystem;

TEST(MappedFile, ShowsTheFileAndRefusesWhatABoundedReadRefuses)
{
    std::string pattern = (fs::temp_directory_path() / "qv-mapped-XXXXXX").string();
    fs::path const directory = ::mkdtemp(pattern.data());
    std::ofstream(directory / "small") << "twelve bytes";
    std::ofstream(directory / "empty");
    fs::create_symlink("/dev/zero", directory / "zero");
    ASSERT_EQ(::mkfifo((directory / "fifo").c_str(), 0600), 0);

    auto mapped = MappedFile::map(directory / "small", 12);
    ASSERT_TRUE(mapped);
    // Moved like the text system moves it into a face: the bytes stay where they were.
    MappedFile kept = std::move(*mapped);
    auto const bytes = kept.bytes();
    EXPECT_EQ(std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()), "twelve bytes");
    EXPECT_TRUE(mapped->bytes().empty());
    EXPECT_TRUE(MappedFile::map(directory / "empty", 12).value().bytes().empty());

    struct Refused {
        char const* name;
        std::size_t max_bytes;
        int code;
    };
    for (auto const& refused : { Refused { "small", 11, EFBIG }, Refused { "zero", 1 << 20, EINVAL },
                                 Refused { "fifo", 1 << 20, EINVAL }, Refused { ".", 1 << 20, EINVAL },
                                 Refused { "missing", 1 << 20, ENOENT } }) {
        auto const result = MappedFile::map(directory / refused.name, refused.max_bytes);
        ASSERT_FALSE(result) << refused.name;
        EXPECT_EQ(result.error().code(), refused.code) << refused.name;
    }
    fs::remove_all(directory);
}

}
}
