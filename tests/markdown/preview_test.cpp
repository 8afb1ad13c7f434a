/*
 * Checks how previews reach the disk and the pager: file names derived from paths, private cache
 * files, rendered markdown files, the "what's new" text and the pager's command line. Tests that
 * write do so under a TempDirectory, then inspect the result through read and mode_of instead of
 * relying on the returned value alone. The order inside a test matters, because later writes reuse
 * the files left by earlier ones to show what is kept and what is replaced.
 */
#include "markdown/preview.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex::markdown {
namespace {

class TempDirectory {
public:
    TempDirectory()
    {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a modifiable
        // string.
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-preview-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    // Runs also when a failed ASSERT leaves the test early, so the cache files written below it do
    // not pile up.
    ~TempDirectory() { std::filesystem::remove_all(m_path); }
    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

std::string read(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

mode_t mode_of(std::filesystem::path const& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    // The mask drops the file type but keeps the set-id and sticky bits, so an exact comparison
    // with 0700 also rules those out. If stat fails, the zeroed struct gives 0, which matches no
    // expected mode.
    return info.st_mode & 07777;
}

TEST(Preview, FileNamesFollowThePathNotItsSpelling)
{
    EXPECT_EQ(preview_file_name("a/b"), preview_file_name("a//b"));
    EXPECT_EQ(preview_file_name("a/b"), preview_file_name("a/./b"));
    EXPECT_NE(preview_file_name("a/b"), preview_file_name("c/b"));
    EXPECT_NE(preview_file_name("ab"), preview_file_name("a/b"));
    auto const name = preview_file_name("/home/u/README.md");
    // 28 is 8 for "preview-", 16 hexadecimal digits and 4 for ".txt".
    ASSERT_EQ(name.size(), 28u);
    EXPECT_TRUE(name.starts_with("preview-") && name.ends_with(".txt"));
    EXPECT_EQ(name.substr(8, 16).find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    // SipHash-1-3 with zero keys over "" and a zero length word (the empty path).
    EXPECT_EQ(path_hash(""), path_hash("/"));
}

TEST(Preview, CacheFilesArePrivateAndRewrittenInPlace)
{
    TempDirectory temp;
    auto const cache = temp.path() / "home" / ".cache" / "quorvex";
    auto const first = write_cache_file(cache, "changelog.txt", "a long first text");
    ASSERT_TRUE(first);
    EXPECT_EQ(mode_of(cache), 0700u);
    EXPECT_EQ(mode_of(*first), 0600u);
    struct stat before {};
    ::stat(first->c_str(), &before);
    // The pager keeps the file open and re-reads it: the same inode, truncated.
    std::ifstream held(*first);
    // The open stream keeps the first inode in use, so a file deleted and created again could not
    // get the same number by chance. The new text is shorter than the old, so leftover bytes would
    // show up in the read below.
    auto const second = write_cache_file(cache, "changelog.txt", "short");
    ASSERT_TRUE(second);
    struct stat after {};
    ::stat(second->c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(read(*second), "short");
    // A file left with wider permissions is narrowed; a symbolic link is not followed.
    ::chmod(second->c_str(), 0644);
    ASSERT_TRUE(write_cache_file(cache, "changelog.txt", "x"));
    EXPECT_EQ(mode_of(*second), 0600u);
    // The link's target does not exist, so following the link would create it; its absence
    // afterwards shows that nothing was written through the link.
    std::filesystem::create_symlink(temp.path() / "target", cache / "link.txt");
    EXPECT_FALSE(write_cache_file(cache, "link.txt", "x"));
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "target"));
    // A cache path that cannot be a directory.
    std::ofstream(temp.path() / "file") << "x";
    EXPECT_FALSE(write_cache_file(temp.path() / "file" / "sub", "a.txt", "x"));
}

TEST(Preview, RendersFilesIntoOnePreviewEach)
{
    TempDirectory temp;
    auto const cache = temp.path() / "cache";
    std::filesystem::create_directories(temp.path() / "one");
    std::filesystem::create_directories(temp.path() / "two");
    std::ofstream(temp.path() / "one" / "README.md") << "# One\n\n```\ncode\n```\n";
    std::ofstream(temp.path() / "two" / "README.md") << "bad \xff byte\n";
    auto const one = render_file_preview(temp.path() / "one" / "README.md", 40, cache);
    ASSERT_TRUE(one);
    EXPECT_THAT(one->code_blocks, ::testing::ElementsAre("code"));
    EXPECT_TRUE(read(one->path).starts_with("\x1b[1m\x1b[4mOne\x1b[0m\n"));
    auto const again = render_file_preview(temp.path() / "one" / "README.md", 60, cache);
    ASSERT_TRUE(again);
    // The width went from 40 to 60, yet the path stays: it depends on the source file, not on how
    // it is rendered.
    EXPECT_EQ(again->path, one->path);
    auto const two = render_file_preview(temp.path() / "two" / "README.md", 40, cache);
    ASSERT_TRUE(two);
    EXPECT_NE(two->path, one->path);
    EXPECT_EQ(read(two->path), "bad \uFFFD byte\n");
    // Three renders leave two files, because the second render of the first document reused its
    // preview.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache), {}), 2);
    EXPECT_FALSE(render_file_preview(temp.path() / "missing.md", 40, cache));
}

TEST(Preview, WhatsNewLeavesOutTheIntroductionAndUnreleased)
{
    // The input has an Unreleased section both before and after a release, and each must vanish up
    // to the next second-level heading. Brackets go from the version in a heading, while the "[x]"
    // of a list item stays.
    auto const text = whats_new_markdown(
        "# Changelog\nIntro [link].\r\n\n## [Unreleased]\n- wip\n\n## [2.0.0] - 2026-01-02\n### Added\n- [x] thing\n\n"
        "## [Unreleased]\n- hidden\n## Upcoming\n- soon\n");
    EXPECT_EQ(text, "# Quorvex \u2014 what's new\n\n## 2.0.0 - 2026-01-02\n### Added\n- [x] thing\n\n## Upcoming\n- soon\n");
    EXPECT_TRUE(whats_new_markdown(embedded_changelog()).starts_with("# Quorvex \u2014 what's new\n\n## "));
    TempDirectory temp;
    auto const written = write_whats_new(80, temp.path() / "cache");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->path.filename(), "changelog.txt");
    EXPECT_TRUE(read(written->path).starts_with("\x1b[1m\x1b[4mQuorvex \u2014 what's new\x1b[0m\n"));
}

TEST(Preview, PagerCommandQuotesThePath)
{
    // A single quote cannot be escaped inside single quotes, so the path's quote becomes four
    // characters: close, backslash, quote, reopen. The shell then joins the parts into one
    // argument.
    EXPECT_EQ(pager_command("/home/o'neil/.cache/quorvex/changelog.txt", false),
              "less -Rc --tilde '/home/o'\\''neil/.cache/quorvex/changelog.txt'");
    EXPECT_EQ(pager_command("/c/p.txt", true), "less -Rc --tilde --wordwrap '/c/p.txt'");
}

}
}
