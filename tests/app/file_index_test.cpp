// The file finder's walk over real temporary trees: order, hidden names, links never followed,
// only regular files, the ignore rules of a real git repository switched on and off, and the
// 100000-file cap.
#include "app/file_index.hpp"

#include "root_window.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex::app {
namespace {

namespace fs = std::filesystem;

void touch(fs::path const& path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

TEST(FileIndex, ListsRegularFilesShallowestFirstAndFollowsNoLink)
{
    test::TempDir dir;
    auto const& root = dir.path;
    for (auto const* name : { "b.txt", "a.txt", "dir/a.txt", "dir/sub/a.txt", "dir/.DS_Store", ".env", "é/ü.txt" })
        touch(root / name);
    fs::create_directories(root / "empty");
    // A loop, a way out of the root and a link to a file: none is listed or entered.
    fs::create_directory_symlink(root, root / "dir" / "loop");
    fs::create_directory_symlink("/usr", root / "out");
    fs::create_symlink(root / "a.txt", root / "link.txt");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);

    auto const files = index_files(root, false, false);
    EXPECT_FALSE(files.truncated);
    EXPECT_EQ(files.paths, (std::vector<std::string> { "a.txt", "b.txt", "dir/a.txt", "é/ü.txt", "dir/sub/a.txt" }));

    auto const hidden = index_files(root, true, false);
    EXPECT_NE(std::ranges::find(hidden.paths, ".env"), hidden.paths.end());
    EXPECT_EQ(std::ranges::find(hidden.paths, "dir/.DS_Store"), hidden.paths.end());

    EXPECT_TRUE(index_files(root / "missing", false, false).paths.empty());
}

TEST(FileIndex, HonoursTheRepositorysIgnoreRulesOnlyWhenAsked)
{
    test::TempDir dir;
    auto const& root = dir.path;
    ASSERT_EQ(std::system(("git init -q " + root.string()).c_str()), 0);
    std::ofstream(root / ".gitignore") << "build/\n*.log\n";
    for (auto const* name : { "main.cpp", "build/out.o", "run.log", "src/lib.cpp" })
        touch(root / name);

    auto const respected = index_files(root, false, true);
    EXPECT_EQ(respected.paths, (std::vector<std::string> { "main.cpp", "src/lib.cpp" }));

    auto const all = index_files(root, false, false);
    EXPECT_EQ(all.paths, (std::vector<std::string> { "main.cpp", "run.log", "build/out.o", "src/lib.cpp" }));

    // Hidden shown: the ignore file itself appears, the repository's store never does.
    auto const hidden = index_files(root, true, true);
    EXPECT_NE(std::ranges::find(hidden.paths, ".gitignore"), hidden.paths.end());
    EXPECT_TRUE(std::ranges::none_of(hidden.paths, [](auto const& p) { return p.starts_with(".git/"); }));
}

// Regression: `ln -s /dev/zero sub/.gitignore`, which a plain clone checks out, grew the walk past
// a gigabyte, and a FIFO in its place froze it; each now counts as an absent ignore file.
TEST(FileIndex, IgnoreFilesThatNeverEndOrNeverOpenCountAsAbsent)
{
    test::TempDir dir;
    auto const& root = dir.path;
    ASSERT_EQ(std::system(("git init -q " + root.string()).c_str()), 0);
    std::ofstream(root / ".gitignore") << "*.log\n";
    for (auto const* name : { "sub/a.txt", "sub/a.log", "pipe/b.txt" })
        touch(root / name);
    fs::create_symlink("/dev/zero", root / "sub" / ".gitignore");
    fs::create_symlink("/dev/zero", root / ".git" / "commondir");
    ASSERT_EQ(::mkfifo((root / "pipe" / ".gitignore").c_str(), 0600), 0);

    auto const files = index_files(root, false, true);
    EXPECT_EQ(files.paths, (std::vector<std::string> { "pipe/b.txt", "sub/a.txt" }));
}

TEST(FileIndex, StopsAtTheLimitAndMarksTheIndexTruncated)
{
    test::TempDir dir;
    auto const& root = dir.path;
    // 100001 empty files in two directories: the walk keeps the first 100000 it reaches.
    for (int d = 0; d < 2; ++d) {
        auto const sub = root / ("d" + std::to_string(d));
        fs::create_directories(sub);
        for (int i = 0; i < (d == 0 ? 50000 : 50001); ++i) {
            auto const path = (sub / std::to_string(i)).string();
            int const fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
    auto const cut = index_files(root, false, false);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.paths.size(), file_index_limit);

    // Exactly at the limit is complete.
    fs::remove(root / "d1" / "0");
    auto const whole = index_files(root, false, false);
    EXPECT_FALSE(whole.truncated);
    EXPECT_EQ(whole.paths.size(), file_index_limit);
}

}
}
