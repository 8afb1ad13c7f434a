// Links and paths in the text under the pointer: the word rules, the position suffix, where
// relative names resolve, which OSC 8 schemes count, and the existence cache.
#include "terminal/click.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

namespace quorvex::terminal::click {
namespace {

using namespace std::chrono_literals;

// Widens byte by byte without decoding, so rows passed through it must be ASCII for a column to
// equal a character index.
std::u32string wide(std::string_view text) { return std::u32string(text.begin(), text.end()); }

TEST(Click, WordsAndPositions)
{
    struct Case {
        std::string_view row;
        std::uint64_t column;
        // The text, its first column and the column after its last. In the first row the URL has
        // 21 characters from column 4, so it ends at 25; the full stop after it is not part of the
        // word.
        std::optional<Word> word;
    };
    for (auto const& c : std::vector<Case> {
             { "see https://example.com/a. now", 8, Word { "https://example.com/a", 4, 25 } },
             { "(src/lib.rs:42:7)", 3, Word { "src/lib.rs:42:7", 1, 16 } },
             { "notes.txt: done", 2, Word { "notes.txt", 0, 9 } },
             { "a ... b", 3, std::nullopt },
             { "x  y", 1, std::nullopt },
             { "tail", 99, Word { "tail", 0, 4 } }, // past the row: the last column
         }) {
        EXPECT_EQ(word_at(wide(c.row), c.column), c.word) << c.row;
    }
    struct Split {
        std::string_view word;
        NamePosition result;
    };
    // Numbers are taken from the end, and only if they are plain digits that fit: a sign or
    // 4294967296 (2 to the power 32) leaves the whole word as the name. In "a.txt:x:3" the x stops
    // the search, so 3 is the line and there is no column.
    for (auto const& c : std::vector<Split> {
             { "src/main.c:12:5", { "src/main.c", 12, 5 } },
             { "Makefile:12", { "Makefile", 12, std::nullopt } },
             { "foo:bar", { "foo:bar", std::nullopt, std::nullopt } },
             { "a.txt:+3", { "a.txt:+3", std::nullopt, std::nullopt } },
             { "a.txt:4294967296", { "a.txt:4294967296", std::nullopt, std::nullopt } },
             { "a.txt:x:3", { "a.txt:x", 3, std::nullopt } },
         }) {
        EXPECT_EQ(split_position(c.word), c.result) << c.word;
    }
}

TEST(Click, HyperlinkSchemes)
{
    EXPECT_TRUE(hyperlink_allowed("https://example.com"));
    EXPECT_TRUE(hyperlink_allowed("MAILTO:me@example.com"));
    // A scheme with nothing after it is refused.
    EXPECT_FALSE(hyperlink_allowed("https://"));
    // Refused as an OSC 8 link, although the same scheme written out in the text is detected as a
    // Url in the next test.
    EXPECT_FALSE(hyperlink_allowed("file:///etc/passwd"));
    EXPECT_FALSE(hyperlink_allowed("javascript:alert(1)"));
}

TEST(Click, DetectResolvesAgainstTheBasesInOrder)
{
    // The lookup is answered from this set, so the disk plays no part. Each relative name exists
    // under a single base, and the path that comes back shows which base supplied it.
    std::set<std::filesystem::path> const files { "/w/src/main.cpp", "/repo/only_in_repo.txt", "/tree/only_in_tree.md",
                                                  "/home/u/x", "/abs/file" };
    Exists const exists = [&](std::filesystem::path const& p) { return files.contains(p); };
    Bases const bases { "/w", "/repo", "/tree", "/home/u" };
    // Keeps only the target of a hit, so the rows below need not spell out the rest of it.
    auto target_at = [&](std::string_view row, std::uint64_t column) -> std::optional<LinkTarget> {
        auto hit = detect_in_text(wide(row), column, bases, exists);
        return hit ? std::optional(hit->target) : std::nullopt;
    };
    // The position is split off before the lookup, since the set holds the bare path, and then
    // returned with the path found.
    EXPECT_EQ(target_at("src/main.cpp:12:3", 2), LinkTarget(Path { "/w/src/main.cpp", 12, 3 }));
    EXPECT_EQ(target_at("only_in_repo.txt", 0), LinkTarget(Path { "/repo/only_in_repo.txt", std::nullopt, std::nullopt }));
    EXPECT_EQ(target_at("only_in_tree.md", 0), LinkTarget(Path { "/tree/only_in_tree.md", std::nullopt, std::nullopt }));
    EXPECT_EQ(target_at("~/x", 0), LinkTarget(Path { "/home/u/x", std::nullopt, std::nullopt }));
    EXPECT_EQ(target_at("/abs/file.", 1), LinkTarget(Path { "/abs/file", std::nullopt, std::nullopt }));
    EXPECT_EQ(target_at("~", 0), std::nullopt);
    EXPECT_EQ(target_at("README", 0), std::nullopt);     // neither / nor . nor a line
    EXPECT_EQ(target_at("missing.txt", 0), std::nullopt); // exists nowhere
    // The file is not in the set: a written-out URL is accepted without asking whether its path
    // exists.
    EXPECT_EQ(target_at("file:///etc/x", 0), LinkTarget(Url { "file:///etc/x" }));
    EXPECT_EQ(target_at("Https://x.y", 0), std::nullopt); // case counts for written-out schemes

    // Without a home directory "~/x" has nothing to expand to and gives no hit.
    Bases const homeless { "/w", std::nullopt, std::nullopt, std::nullopt };
    EXPECT_FALSE(detect_in_text(wide("~/x"), 0, homeless, exists));
}

TEST(Click, LooksStopAtTheFirstPathThatExistsAndAreKeptTwoSeconds)
{
    // The process id keeps test runs going on at the same time from sharing the name. Nothing
    // creates this path.
    auto const missing = std::filesystem::temp_directory_path() / ("qv-click-" + std::to_string(::getpid()));
    // This one reads the real disk. Three paths go in but two answers come out, because the look
    // ends at /tmp, the first that exists.
    auto const found = look_at({ missing, "/tmp", "/usr" });
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].second, (PathFacts { false, false }));
    EXPECT_EQ(found[1].second, (PathFacts { true, true }));

    PathExistenceCache cache;
    // The cache is handed the time by its caller, so ageing is tested by adding to t0 instead of
    // sleeping.
    auto const t0 = Clock::now();
    EXPECT_FALSE(cache.find(missing, t0));
    cache.remember(missing, { true, false }, t0);
    // The path is not on disk, so this answer can only come from what was remembered.
    EXPECT_EQ(cache.find(missing, t0 + 1s), (PathFacts { true, false }));
    // An age of exactly two seconds already counts as too old.
    EXPECT_FALSE(cache.find(missing, t0 + 2s)) << "too old: looked at again";
}

TEST(Click, FileUrls)
{
    EXPECT_EQ(file_url_path("file:///tmp/a%20b"), std::filesystem::path("/tmp/a b"));
    // An empty host and "localhost" both mean this machine. Another host is refused, as its path
    // would name a file elsewhere.
    EXPECT_EQ(file_url_path("file://localhost/x"), std::filesystem::path("/x"));
    EXPECT_FALSE(file_url_path("file://elsewhere.invalid/x"));
    EXPECT_FALSE(file_url_path("https://x"));
}

}
}
