/*
 * Checks the saved workspace file at two levels. The first tests turn records into JSON text and
 * back purely in memory, while the later ones read and save real files under a temporary home
 * directory. On reading, text that does not parse is moved aside, text of another version is
 * backed up and still used, and damaged layouts are repaired. The small builders for leaves and
 * splits supply both the input and the expected trees.
 */
#include "app/workspace_file.hpp"
#include "temp_home.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorvex::app {
namespace {

namespace fs = std::filesystem;

// The defaults stand for what a file may leave out: a record with just a directory has no command
// and the Shell exit behaviour.
Node leaf(std::string cwd, std::optional<std::string> command = std::nullopt,
          OnExit on_exit = OnExit::Shell)
{
    return Node { SavedPane { std::move(cwd), std::move(command), on_exit } };
}

// Ratios pair with children by position. The counts are not checked here, so the caller has to
// pass one ratio for each child.
Node split(Axis axis, std::vector<Node> children, std::vector<float> ratios)
{
    return Node { NodeSplit { axis, std::move(children), std::move(ratios) } };
}

RawWorkspace example_workspace()
{
    return { "dev", 0,
             { RawTab { split(Axis::Horizontal,
                              { leaf("/home/me"), leaf("/home/me/src", "make watch", OnExit::Restart) },
                              { 0.5f, 0.5f }),
                        1, "build" } } };
}

// The comparison covers every byte, so indentation, key order and the missing final newline all
// matter. The first leaf has no command and the default exit behaviour, and both keys are left
// out; the second sets both and shows them.
constexpr std::string_view example_text = R"({
  "version": 3,
  "workspaces": [
    {
      "name": "dev",
      "active_tab": 0,
      "tabs": [
        {
          "layout": {
            "split": {
              "axis": "horizontal",
              "children": [
                {
                  "leaf": {
                    "cwd": "/home/me"
                  }
                },
                {
                  "leaf": {
                    "cwd": "/home/me/src",
                    "command": "make watch",
                    "on_exit": "restart"
                  }
                }
              ],
              "ratios": [
                0.5,
                0.5
              ]
            }
          },
          "active": 1,
          "title": "build"
        }
      ]
    }
  ]
})";

TEST(WorkspaceFile, WritesTheExampleByteForByte)
{
    EXPECT_EQ(serialize_workspaces({ 3, { example_workspace() } }), example_text);
}

TEST(WorkspaceFile, RatiosAndStringsRoundTrip)
{
    // The name mixes characters that JSON must escape (quote, backslash, tab, a control character)
    // with a non-ASCII letter. The active tab is 2, which is why three tabs are added below.
    RawWorkspace workspace { "quote \" back \\ tab \t ctl \x01 ü", 2, {} };
    for (int i = 0; i < 3; ++i)
        workspace.tabs.push_back({ split(Axis::Vertical, { leaf("/a"), leaf("/b"), leaf("/c") },
                                         { 1.0f / 3, 1.0f / 3, 1.0f / 3 }),
                                   0, std::nullopt });
    RawFile const file { 3, { workspace } };
    auto const text = serialize_workspaces(file);
    // A third has no exact float. The text holds enough digits to read back as the same float,
    // which the exact comparison of the whole file depends on.
    EXPECT_NE(text.find("0.33333334"), std::string::npos);
    EXPECT_NE(text.find("\\u0001"), std::string::npos);
    EXPECT_EQ(parse_workspaces(text), file);
    // Whole ratios keep their fraction and are written as 1.0, not 1. The comma in the search
    // follows the first of the two.
    RawFile whole { 3, { { "w", 0, { RawTab { split(Axis::Horizontal, { leaf("/"), leaf("/") }, { 1.0f, 1.0f }), 0, {} } } } } };
    EXPECT_NE(serialize_workspaces(whole).find("1.0,"), std::string::npos);
}

TEST(WorkspaceFile, ReadsOtherFormsOfRecords)
{
    // Keys in any order, unknown keys skipped, nulls for optional texts, records as arrays of
    // their fields, a leaf as a bare directory, names of enums written as one-key objects.
    auto const file = parse_workspaces(R"({"workspaces": [
        {"tabs": [{"active": 0, "layout": {"leaf": "/old"}, "title": null, "extra": [1, {"x": 2}]}],
         "name": "w", "active_tab": 0, "extra": 1, "extra": 2},
        ["arrays", 0, [[{"split": [{"vertical": null}, [{"leaf": ["/a", null, "close"]}, {"leaf": {"cwd": "/b", "command": null}}], [1, 3]]}, 1]]]
    ], "version": 3})");
    ASSERT_TRUE(file);
    ASSERT_EQ(file->workspaces.size(), 2u);
    EXPECT_EQ(file->workspaces[0].tabs[0].layout, leaf("/old"));
    EXPECT_EQ(file->workspaces[0].tabs[0].title, std::nullopt);
    auto const& layout = file->workspaces[1].tabs[0].layout;
    // Parsing keeps the ratios 1 and 3 as written. Rescaling them to shares of 1 happens in
    // read_workspaces_file and not here.
    EXPECT_EQ(layout, split(Axis::Vertical, { leaf("/a", std::nullopt, OnExit::Close), leaf("/b") }, { 1, 3 }));
}

struct UnreadableCase {
    char const* name;
    std::string text;
};

// The brackets sit under an unknown key, so the depth limit has to hold for skipped values as
// well. They open inside the file object, the workspaces array and the workspace object: depth 125
// reaches level 128, and 127 reaches 130.
std::string deeply_nested(int depth)
{
    return R"({"version": 3, "workspaces": [{"name": "w", "active_tab": 0, "extra": )"
        + std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']')
        + R"(, "tabs": [{"layout": {"leaf": "/"}, "active": 0}]}]})";
}

// The texts are chosen to break one rule each. A repeated known key is refused, although a
// repeated unknown one is skipped. Version 4294967296 is one more than 32 bits can hold, so it
// counts as unreadable and not as a newer version. Names become part of the test names, so they
// must be unique and free of spaces and punctuation.
UnreadableCase const unreadable_cases[] = {
    { "LeafWithoutCwd", R"({"version":3,"workspaces":[{"name":"w","active_tab":0,"tabs":[{"layout":{"leaf":{"command":"x"}},"active":0}]}]})" },
    { "DuplicateKnownKey", R"({"version":3,"version":3,"workspaces":[]})" },
    { "UnknownOnExit", R"({"version":3,"workspaces":[{"name":"w","active_tab":0,"tabs":[{"layout":{"leaf":{"cwd":"/","on_exit":"later"}},"active":0}]}]})" },
    { "TrailingText", R"({"version":3,"workspaces":[]} x)" },
    { "Empty", "" },
    { "NodeWithTwoKeys", R"({"version":3,"workspaces":[{"name":"w","active_tab":0,"tabs":[{"layout":{"leaf":"/","split":{}},"active":0}]}]})" },
    { "BareVariantName", R"({"version":3,"workspaces":[{"name":"w","active_tab":0,"tabs":[{"layout":"leaf","active":0}]}]})" },
    { "TooManyArrayFields", R"({"version":3,"workspaces":[["w",0,[],1]]})" },
    { "NegativeIndex", R"({"version":3,"workspaces":[{"name":"w","active_tab":-1,"tabs":[]}]})" },
    { "VersionTooLarge", R"({"version":4294967296,"workspaces":[]})" },
    { "TooDeep", deeply_nested(127) },
    { "NotUtf8", "{\"version\":3,\"workspaces\":[{\"name\":\"\xff\",\"active_tab\":0,\"tabs\":[]}]}" },
    // Past the read's cap (16 MiB), though it would parse: kept, where a save would replace it.
    { "TooLarge", R"({"version":3,"workspaces":[]})" + std::string(16u << 20, ' ') },
};

class WorkspaceFileUnreadable : public ::testing::TestWithParam<UnreadableCase> { };

// The content has to survive byte for byte under the .corrupt name. With the original name free, a
// later save cannot overwrite what the user might still want to recover.
TEST_P(WorkspaceFileUnreadable, IsMovedAsideAndNothingRestored)
{
    test::TempHome home;
    home.write(".cache/quorvex/workspaces.json", GetParam().text);
    EXPECT_TRUE(read_workspaces_file(home.path() / ".cache/quorvex").empty());
    EXPECT_FALSE(fs::exists(home.path() / ".cache/quorvex/workspaces.json"));
    EXPECT_EQ(home.read(".cache/quorvex/workspaces.json.corrupt"), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(App, WorkspaceFileUnreadable, ::testing::ValuesIn(unreadable_cases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(WorkspaceFile, NestingUpToTheLimitIsRead)
{
    // 126 levels inside the file's own three stay within 128.
    EXPECT_TRUE(parse_workspaces(deeply_nested(125)));
}

TEST(WorkspaceFile, OlderAndNewerVersionsAreBackedUpOnce)
{
    test::TempHome home;
    fs::path const cache = home.path() / ".cache/quorvex";
    // A bare array with no version field is treated as version 1. Its indexes, 9 and 7, point past
    // the single tab and pane, yet the workspace is still restored.
    std::string const bare = R"([{"name":"w","active_tab":9,"tabs":[{"layout":{"leaf":"/x"},"active":7}]}])";
    home.write(".cache/quorvex/workspaces.json", bare);
    auto const restored = read_workspaces_file(cache);
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0].tabs[0].layout, leaf("/x"));
    EXPECT_EQ(home.read(".cache/quorvex/workspaces.json.v1.bak"), bare);
    struct stat info {};
    ASSERT_EQ(::stat((cache / "workspaces.json.v1.bak").c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions: read and write for the owner
    // and nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    std::string const v2 = R"({"version":2,"workspaces":[]})";
    home.write(".cache/quorvex/workspaces.json", v2);
    (void)read_workspaces_file(cache);
    // A second version 2 file with other content must not replace the first backup, so the check
    // below still expects the earlier text.
    home.write(".cache/quorvex/workspaces.json", R"({"version":2,"workspaces":[{"name":"changed","active_tab":0,"tabs":[]}]})");
    (void)read_workspaces_file(cache);
    EXPECT_EQ(home.read(".cache/quorvex/workspaces.json.v2.bak"), v2);

    // A newer version with an unknown key is kept under its own number. The absence of a v3 backup
    // shows that the name comes from the version found in the file.
    std::string const v4 = R"({"version":4,"workspaces":[],"future":true})";
    home.write(".cache/quorvex/workspaces.json", v4);
    (void)read_workspaces_file(cache);
    EXPECT_EQ(home.read(".cache/quorvex/workspaces.json.v4.bak"), v4);
    EXPECT_FALSE(fs::exists(cache / "workspaces.json.v3.bak"));
}

TEST(WorkspaceFile, RepairsLayoutsAndDropsEmptyWorkspaces)
{
    test::TempHome home;
    // The first two workspaces hold no pane at all, one for lack of tabs and one because its only
    // split is empty, so both are dropped. The four tabs of the third each need a different
    // repair.
    home.write(".cache/quorvex/workspaces.json", R"({"version":3,"workspaces":[
        {"name":"no tabs","active_tab":0,"tabs":[]},
        {"name":"empty split","active_tab":0,"tabs":[{"layout":{"split":{"axis":"vertical","children":[]}},"active":0}]},
        {"name":"ok","active_tab":0,"tabs":[
            {"layout":{"split":{"axis":"horizontal","children":[{"leaf":"/a"},{"leaf":"/b"},{"leaf":"/c"}],"ratios":[2,2,4]}},"active":0},
            {"layout":{"split":{"axis":"horizontal","children":[{"leaf":"/a"},{"leaf":"/b"}]}},"active":0},
            {"layout":{"split":{"axis":"vertical","children":[{"leaf":"/a"},{"split":{"axis":"horizontal","children":[{"leaf":"/b"}]}}],"ratios":[0.5,0.5]}},"active":0},
            {"layout":{"split":{"axis":"vertical","children":[{"leaf":"/a"},{"split":{"axis":"horizontal","children":[]}},{"leaf":"/b"}],"ratios":[0.2,0.3,0.5]}},"active":0}
        ]}]})");
    auto const restored = read_workspaces_file(home.path() / ".cache/quorvex");
    ASSERT_EQ(restored.size(), 1u);
    auto const& tabs = restored[0].tabs;
    // Ratios are divided by their sum: 2, 2 and 4 add up to 8 and become 0.25, 0.25 and 0.5. Where
    // none are given, as in the next tab, the children share equally.
    EXPECT_EQ(tabs[0].layout.split().ratios, (std::vector<float> { 0.25f, 0.25f, 0.5f }));
    EXPECT_EQ(tabs[1].layout.split().ratios, (std::vector<float> { 0.5f, 0.5f }));
    // A split with a single child is replaced by that child, which takes over the share of 0.5 the
    // split had.
    EXPECT_EQ(tabs[2].layout, split(Axis::Vertical, { leaf("/a"), leaf("/b") }, { 0.5f, 0.5f }));
    // A child that held no pane is dropped; the shares of the others are rescaled.
    ASSERT_EQ(tabs[3].layout.split().children, (std::vector<Node> { leaf("/a"), leaf("/b") }));
    // The empty middle child took 0.3 with it, so 0.2 and 0.5 are divided by the remaining 0.7,
    // giving about 0.286 and 0.714.
    EXPECT_FLOAT_EQ(tabs[3].layout.split().ratios[0], 0.2f / 0.7f);
    EXPECT_FLOAT_EQ(tabs[3].layout.split().ratios[1], 0.5f / 0.7f);
}

TEST(WorkspaceFile, SavesPrivatelyAndRemovesWhenNothingIsPinned)
{
    test::TempHome home;
    fs::path const cache = home.path() / ".cache/quorvex";
    auto workspace = example_workspace();
    // The byte 0xff does not occur in valid UTF-8, so this directory cannot be stored as JSON
    // text.
    std::get<SavedPane>(std::get<NodeSplit>(workspace.tabs[0].layout.value).children[0].value).cwd = "/bad\xff";
    save_workspaces_file(cache, { workspace });
    struct stat info {};
    ASSERT_EQ(::stat((cache / "workspaces.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // No temporary file may be left beside the finished one.
    EXPECT_FALSE(fs::exists(cache / "workspaces.json.tmp"));
    auto const restored = read_workspaces_file(cache);
    ASSERT_EQ(restored.size(), 1u);
    // The pane whose directory cannot be written is saved as the home directory; the rest stays.
    EXPECT_EQ(restored[0].tabs[0].layout.split().children[0], leaf(home.path().string()));
    EXPECT_EQ(restored[0].tabs[0].layout.split().children[1], leaf("/home/me/src", "make watch", OnExit::Restart));

    // Saving an empty list deletes the file instead of writing one without workspaces.
    save_workspaces_file(cache, {});
    EXPECT_FALSE(fs::exists(cache / "workspaces.json"));
}

}
}
