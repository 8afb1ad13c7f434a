// The tree's data: entry order, flattening with the filter, forgetting, and one directory's
// listing on a real temporary directory.

#include "tree/entries.hpp"

#include "sys/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <stdlib.h>

namespace quorvex::tree {
namespace {

namespace fs = std::filesystem;

// Only the name is set, so every other field keeps the default TreeNode gives it.
TreeNode file(std::string name)
{
    TreeNode node;
    node.name = std::move(name);
    return node;
}

// Starts expanded and with no children set, a state flatten_rows shows as a loading row until a
// listing is given.
TreeNode dir(std::string name, bool expanded = true)
{
    TreeNode node = file(std::move(name));
    node.is_dir = true;
    node.expanded = expanded;
    return node;
}

TEST(CompareEntries, DirectoriesFirstThenNaturalCaseFoldedOrder)
{
    // zeta comes last by name but first in the result because it is a directory. "A9" and "a9" are
    // equal once case is folded, so the bytes decide, and 'A' (0x41) sorts before 'a' (0x61).
    std::vector<TreeNode> entries { file("a10"), file("a9"), file("A9"), file("B"), file("a"), dir("zeta") };
    // A stable sort leaves ties in input order, which would keep "a9" before "A9". The expected
    // "A9", "a9" therefore shows that compare_entries itself breaks the tie.
    std::stable_sort(entries.begin(), entries.end(), compare_entries);
    std::vector<std::string> names;
    for (auto const& entry : entries)
        names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string> { "zeta", "a", "A9", "a9", "a10", "B" }));

    struct Case {
        char const* first;
        char const* second;
    };
    // Digit runs compare as numbers: 2 < 10 puts "x2" before "x10", although byte order would say
    // the opposite. "file07" and "file7" both hold 7, so '0' < '7' settles it.
    for (auto const& c : std::initializer_list<Case> {
             { "file07", "file7" }, // equal numbers: the bytes decide
             { "x2", "x10" },
             { "Ab", "ab" },
             { "abc", "abcd" },
             { "a99999999999999999999999999999999999999999", "b" }, // saturating runs still compare
             { "éa", "Éb" }, // full lower-casing on both sides
         }) {
        // Each pair is asked both ways round, since a comparison that answered the same for both
        // would not be a valid order for sorting.
        EXPECT_TRUE(compare_entries(file(c.first), file(c.second))) << c.first << " < " << c.second;
        EXPECT_FALSE(compare_entries(file(c.second), file(c.first))) << c.second << " !< " << c.first;
    }
}

// A small tree: /r with app/ (expanded) holding src/ (expanded) holding main.rs, a hidden .env,
// big/ cut at its cap, and lazy/ expanded without a listing.
NodeMap sample()
{
    NodeMap nodes;
    // Leaving children out means the directory was never listed, which differs from an empty
    // vector, a directory listed and found empty.
    auto add = [&](std::string path, TreeNode node, std::optional<std::vector<fs::path>> children = std::nullopt) {
        node.children = std::move(children);
        nodes[path] = std::move(node);
    };
    // flatten_rows follows this stored order and does not sort, so the expected rows below come in
    // the same sequence.
    add("/r", dir("r"), std::vector<fs::path> { "/r/app", "/r/big", "/r/lazy", "/r/.env", "/r/readme" });
    add("/r/app", dir("app"), std::vector<fs::path> { "/r/app/src" });
    add("/r/app/src", dir("src"), std::vector<fs::path> { "/r/app/src/main.rs" });
    add("/r/app/src/main.rs", file("main.rs"));
    TreeNode big = dir("big");
    // Gives a row with count 3 after the children of big, with the path /r/big/… and the depth of
    // those children.
    big.truncated = 3;
    add("/r/big", big, std::vector<fs::path> { "/r/big/one" });
    add("/r/big/one", file("one"));
    add("/r/lazy", dir("lazy"));
    TreeNode env = file(".env");
    env.hidden = true;
    add("/r/.env", env);
    add("/r/readme", file("readme"));
    return nodes;
}

// Turns each row into one comparable string: a space per depth level, a prefix for the kind, then
// the path. A row at depth 1 counting 3 entries left out of /r/big becomes " more3:/r/big/…".
std::vector<std::string> describe(std::vector<TreeRow> const& rows)
{
    std::vector<std::string> out;
    for (auto const& row : rows) {
        std::string kind = row.kind == RowKind::Entry ? "" : row.kind == RowKind::Loading ? "loading:" : "more" + std::to_string(row.count) + ":";
        out.push_back(std::string(row.depth, ' ') + kind + row.path.string());
    }
    return out;
}

TEST(FlattenRows, ShowsLoadingAndMoreRowsAndHonoursHidden)
{
    auto const nodes = sample();
    std::vector<TreeRow> rows;
    // The root gets no row of its own when it has a listing; its children start at the depth
    // passed in, here 0.
    flatten_rows("/r", nodes, false, 0, rows);
    EXPECT_EQ(describe(rows), (std::vector<std::string> {
                                  "/r/app", " /r/app/src", "  /r/app/src/main.rs", "/r/big", " /r/big/one",
                                  " more3:/r/big/…", "/r/lazy", " loading:/r/lazy", "/r/readme" }));
    rows.clear();
    flatten_rows("/r", nodes, true, 0, rows);
    // The nine rows above plus .env.
    EXPECT_EQ(rows.size(), 10u);

    NodeMap empty;
    rows.clear();
    flatten_rows("/r", empty, false, 0, rows);
    EXPECT_TRUE(rows.empty());
    // A root missing from the map gives no rows, while one that is present but unlisted gives a
    // single loading row at depth 0.
    NodeMap unlisted { { "/r", dir("r") } };
    flatten_rows("/r", unlisted, false, 0, rows);
    EXPECT_EQ(describe(rows), std::vector<std::string> { "loading:/r" });
}

// Rows reused in place must carry every field of the fresh row, whichever way the list moved.
TEST(FlattenRows, ReflatteningOverOldRowsGivesTheFreshRows)
{
    auto const before = sample();
    struct Case {
        char const* name;
        void (*change)(NodeMap&);
        bool show_hidden;
    };
    // The cases make the list grow (9 to 10 rows with hidden shown), shrink, or vanish. "more
    // count" leaves the number of rows and their paths alone and changes only a count from 3 to 9,
    // so a reused row that kept its old count would fail.
    Case const cases[] = {
        { "unchanged", [](NodeMap&) {}, false },
        { "hidden shown", [](NodeMap&) {}, true },
        { "collapsed", [](NodeMap& n) { n["/r/app"].expanded = false; }, false },
        { "entry gone", [](NodeMap& n) { n["/r"].children->erase(n["/r"].children->begin()); }, false },
        { "dir became file", [](NodeMap& n) { n["/r/big"].is_dir = false; }, false },
        { "more count", [](NodeMap& n) { n["/r/big"].truncated = 9; }, false },
        { "listed", [](NodeMap& n) { n["/r/lazy"].children.emplace(); }, false },
        { "root gone", [](NodeMap& n) { n.erase("/r"); }, false },
    };
    for (auto const& c : cases) {
        std::vector<TreeRow> rows;
        flatten_rows("/r", before, false, 0, rows);
        // Each case changes its own copy, so the next one starts from the untouched sample again.
        auto after = before;
        c.change(after);
        std::vector<TreeRow> fresh;
        flatten_rows("/r", after, c.show_hidden, 0, fresh);
        // Here rows still holds the old state, while fresh was built from nothing and serves as
        // the reference.
        reflatten_rows("/r", after, c.show_hidden, rows);
        EXPECT_EQ(rows, fresh) << c.name;
    }
}

TEST(FilterRows, KeepsMatchesWithTheirEnclosingDirectories)
{
    auto const nodes = sample();
    std::vector<TreeRow> rows;
    flatten_rows("/r", nodes, false, 0, rows);
    struct Case {
        char const* filter;
        std::vector<std::string> rows;
    };
    // The filter looks at the last path component, ignoring case: "src" does not keep main.rs
    // although its full path contains src. A loading row carries its directory's path, so "lazy"
    // matches both rows.
    Case const cases[] = {
        { "src", { "/r/app", " /r/app/src" } }, // a matching directory does not bring its children
        { "MAIN", { "/r/app", " /r/app/src", "  /r/app/src/main.rs" } },
        { "…", { "/r/big", " more3:/r/big/…" } },
        { "lazy", { "/r/lazy", " loading:/r/lazy" } },
        { "nothing", {} },
    };
    for (auto const& c : cases)
        EXPECT_EQ(describe(filter_rows(rows, c.filter)), c.rows) << c.filter;
}

TEST(ForgetSubtree, RemovesOnlyWhatIsReachable)
{
    auto nodes = sample();
    // In the map but in no children list, so a walk through the listings cannot reach it. Erasing
    // by path prefix would remove it and fail here.
    nodes["/r/app/stray"] = file("stray");
    forget_subtree(nodes, "/r/app");
    EXPECT_FALSE(nodes.contains("/r/app"));
    EXPECT_FALSE(nodes.contains("/r/app/src/main.rs"));
    EXPECT_TRUE(nodes.contains("/r/app/stray"));
    EXPECT_TRUE(nodes.contains("/r/readme"));
}

TEST(PathHelpers, CompareComponentWise)
{
    EXPECT_TRUE(same_path("/a//b/", "/a/b"));
    EXPECT_TRUE(lies_within("/a/b/c", "/a/b"));
    EXPECT_TRUE(lies_within("/a/b", "/a/b/"));
    // As text /a/bc begins with /a/b, but its second component is bc, not b.
    EXPECT_FALSE(lies_within("/a/bc", "/a/b"));
    EXPECT_TRUE(lies_within("/x", "/"));
    EXPECT_EQ(file_name_text("/a/b/"), "b");
    EXPECT_EQ(file_name_text("/"), "");
    // The whole extension must match, so .mdx fails. In ".md" the dot starts the name rather than
    // an extension, and a trailing slash leaves no file name at all.
    for (auto const& [path, markdown] : std::initializer_list<std::pair<char const*, bool>> {
             { "README.MD", true }, { "a.markdown", true }, { "a.txt", false }, { ".md", false },
             { "a.", false }, { "dir/", false }, { "README.md", true }, { "notes.MarkDown", true },
             { "docs/a.MD", true }, { "/x/y.markdown", true }, { "notes.mdx", false }, { "notes.", false },
             { "..", false }, { ".", false }, { "docs/", false }, { "md", false } })
        EXPECT_EQ(is_markdown_path(path), markdown) << path;
}

class Listing : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X's, so it needs a writable buffer that it
        // can change in place.
        std::string pattern = (fs::temp_directory_path() / "qv-listing-XXXXXX").string();
        base = ::mkdtemp(pattern.data());
    }
    void TearDown() override { fs::remove_all(base); }
    static void touch(fs::path const& path)
    {
        fs::create_directories(path.parent_path());
        // Opening the stream creates the file empty, or empties an existing one, and the temporary
        // closes it at once. With parentheses the statement would be parsed as declaring a
        // variable called path.
        std::ofstream { path };
    }
    fs::path base;
};

TEST_F(Listing, CapsAtFiveThousandEntries)
{
    // One file more than the cap, so exactly one is counted as truncated.
    for (int i = 0; i < 5001; ++i)
        touch(base / ("f" + std::to_string(i)));
    auto listing = read_dir(base, false);
    EXPECT_EQ(listing.paths.size(), 5000u);
    EXPECT_EQ(listing.nodes.size(), 5000u);
    EXPECT_EQ(listing.truncated, 1u);
    EXPECT_EQ(listing.paths.front(), base / "f0");
    fs::remove(base / "f0");
    // With f0 gone the directory holds exactly 5000 files, and reaching the cap without passing it
    // truncates nothing.
    listing = read_dir(base, false);
    EXPECT_EQ(listing.paths.size(), 5000u);
    EXPECT_EQ(listing.truncated, 0u);
}

TEST_F(Listing, FlagsHiddenAndIgnoredAndLeavesOutWhatIsNeverListed)
{
    touch(base / ".DS_Store");
    touch(base / ".env");
    touch(base / ".gitignore");
    std::ofstream(base / ".gitignore") << "target/\n";
    // A name matched in .ignore is left out of the listing, whereas one matched in .gitignore
    // stays listed and is flagged ignored.
    std::ofstream(base / ".ignore") << "secret\n";
    touch(base / "secret");
    // The pattern target/ matches only directories, so target is made one by putting a file inside
    // it.
    touch(base / "target/out");
    touch(base / "src/main.c");
    fs::create_directory_symlink(base / "src", base / "link");
    // Makes base a repository and creates the .git directory that is expected at the front of the
    // listing.
    ASSERT_TRUE(sys::run_process({ .program = "git", .arguments = { "-C", base.string(), "init", "-q" } }));

    auto const listing = read_dir(base, true);
    // The listing's nodes are keyed by path; keying them by name keeps the checks below short.
    std::map<std::string, TreeNode> by_name;
    for (auto const& [key, node] : listing.nodes)
        by_name[node.name] = node;
    // Equal sizes, together with a node found for every path, show that the two halves of the
    // listing agree.
    ASSERT_EQ(listing.paths.size(), listing.nodes.size());
    for (auto const& path : listing.paths)
        EXPECT_NE(find_node(listing.nodes, path), nullptr) << path;
    EXPECT_FALSE(by_name.contains(".DS_Store"));
    EXPECT_FALSE(by_name.contains("secret"));
    EXPECT_TRUE(by_name.at(".env").hidden);
    EXPECT_TRUE(by_name.at("target").ignored);
    EXPECT_TRUE(by_name.at("target").is_dir);
    EXPECT_FALSE(by_name.at("src").ignored);
    EXPECT_FALSE(by_name.at("link").is_dir); // a link to a directory is listed as a file
    EXPECT_EQ(listing.paths.front(), base / ".git"); // directories first

    // With false as the second argument nothing is flagged, not even target, which was ignored
    // above.
    for (auto const& [key, node] : read_dir(base, false).nodes)
        EXPECT_FALSE(node.ignored) << node.name;
    // A directory that does not exist gives an empty listing and does not throw.
    EXPECT_TRUE(read_dir(base / "missing", true).paths.empty());
}

}
}
