#pragma once
// The file tree's data without its view: the cached nodes, the visible rows, the order of entries,
// the flattening of nodes into rows with the filter, and the listing of one directory.
//
// Paths are keys in their lexically normal form without a trailing separator (`path_key`), so
// "/a//b/" and "/a/b" name the same node.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvex::tree {

struct TreeNode {
    std::string name;
    std::optional<std::vector<std::filesystem::path>> children; // absent until listed
    std::uint32_t truncated { 0 };
    bool is_dir { false };
    bool expanded { false };
    bool hidden { false };
    bool ignored { false };

    bool operator==(TreeNode const&) const = default;
};

// Looked up by string_view as well, so a listed path (already normal) needs no copy of its text.
struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view> {}(key); }
};
using NodeMap = std::unordered_map<std::string, TreeNode, KeyHash, std::equal_to<>>;

enum class RowKind : std::uint8_t { Entry, Loading, More };

struct TreeRow {
    RowKind kind { RowKind::Entry };
    std::filesystem::path path;
    std::uint32_t depth { 0 };
    bool is_dir { false };
    bool expanded { false };
    std::uint32_t count { 0 }; // More rows: the entries left out

    bool operator==(TreeRow const&) const = default;
};

// One directory level, read off the main thread: the entries' paths in display order and their
// nodes by key. The nodes are built where the listing is read, so the merge on the main thread
// moves them into the tree without allocating.
struct DirListing {
    std::vector<std::filesystem::path> paths;
    NodeMap nodes;
    std::uint32_t truncated { 0 };
};

inline constexpr std::size_t max_listing_entries = 5000;

// The key of `path` in a NodeMap.
[[nodiscard]] std::string path_key(std::filesystem::path const& path);
[[nodiscard]] bool same_path(std::filesystem::path const& a, std::filesystem::path const& b);
// Whether `path` has the key `key` (`path_key(path) == key` without copying a normal path).
[[nodiscard]] bool has_key(std::filesystem::path const& path, std::string_view key);
// The node of `path`, or null.
[[nodiscard]] TreeNode const* find_node(NodeMap const& nodes, std::filesystem::path const& path);
// `path` equals `base` or lies below it, component by component.
[[nodiscard]] bool lies_within(std::filesystem::path const& path, std::filesystem::path const& base);
// The last component as one line of text (sys::unicode::to_visible_text); empty when there is
// none.
[[nodiscard]] std::string file_name_text(std::filesystem::path const& path);

// True when `a` sorts before `b`: directories first, then a natural, case-folded name order,
// with the raw bytes deciding a full tie.
[[nodiscard]] bool compare_entries(TreeNode const& a, TreeNode const& b);

// Appends the rows of `directory`'s subtree at `depth`.
void flatten_rows(std::filesystem::path const& directory, NodeMap const& nodes, bool show_hidden,
    std::uint32_t depth, std::vector<TreeRow>& rows);

// Replaces `rows` with the rows of `root`'s subtree, reusing the rows that stay in place: the
// main thread runs this after every listing, and a large directory must not cost a copy of
// every path each time.
void reflatten_rows(std::filesystem::path const& root, NodeMap const& nodes, bool show_hidden,
    std::vector<TreeRow>& rows);

// Keeps the rows whose name holds `filter` (full lower-casing on both sides) and the directory
// rows that enclose them.
[[nodiscard]] std::vector<TreeRow> filter_rows(std::vector<TreeRow> rows, std::string_view filter);

// Removes `path`'s node and every node reachable through its children lists.
void forget_subtree(NodeMap& nodes, std::filesystem::path const& path);

// Reads one directory level: sorted, capped at 5000, ".DS_Store" left out, entries named in a
// ".ignore" of the directory left out, and with `respect_gitignore` the git-ignored flagged.
[[nodiscard]] DirListing read_dir(std::filesystem::path const& directory, bool respect_gitignore);

// A path whose last component has the extension "md" or "markdown" in any ASCII case.
[[nodiscard]] bool is_markdown_path(std::filesystem::path const& path);

}
