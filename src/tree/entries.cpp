/*
 * Lists, orders, flattens and filters the file tree's entries with free functions that keep no
 * state between calls. A listing from read_dir gives paths and nodes, the flatten functions walk a
 * NodeMap into visible rows, and filter_rows thins those rows. Paths are compared by their
 * path_key text, with a shortcut for text already in that form. Nodes name their children by path,
 * not by pointer, so each step down is a map lookup and a child without a node is skipped.
 */
#include "tree/entries.hpp"

#include "sys/ignore.hpp"
#include "sys/unicode.hpp"

#include <algorithm>
#include <unordered_set>

namespace quorvex::tree {

namespace fs = std::filesystem;

namespace {

// Already in normal form: no empty, "." or ".." component and no trailing separator. Listings
// produce such paths, so the costly normalisation runs only for paths typed or built by hand.
bool plainly_normal(std::string const& text)
{
    if (text.empty() || (text.size() > 1 && text.back() == '/'))
        return false;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view const component(text.data() + start, end - start);
        // An absolute path such as "/a" starts with an empty component (start and end both 0),
        // which is allowed; the empty one in "a//b" is not. "/" alone has a second empty
        // component, so path_key takes the slow way and still returns "/".
        bool const leading_root = start == 0 && end == 0;
        if ((component.empty() && !leading_root) || component == "." || component == "..")
            return false;
        start = end + 1;
    }
    return true;
}

}

std::string path_key(fs::path const& path)
{
    if (plainly_normal(path.native()))
        return path.native();
    std::string key = path.lexically_normal().string();
    // lexically_normal can leave a trailing separator ("/a/b/." becomes "/a/b/"), which would give
    // one directory two keys. The size test leaves the root "/" whole.
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

bool same_path(fs::path const& a, fs::path const& b)
{
    if (plainly_normal(a.native()) && plainly_normal(b.native()))
        return a.native() == b.native();
    return path_key(a) == path_key(b);
}

bool has_key(fs::path const& path, std::string_view key)
{
    if (plainly_normal(path.native()))
        return path.native() == key;
    return path_key(path) == key;
}

TreeNode const* find_node(NodeMap const& nodes, fs::path const& path)
{
    // Both branches look up the same key; the first hashes the path's own text through KeyHash and
    // builds no string. The pointer returned stays good until that node is erased.
    auto const found = plainly_normal(path.native()) ? nodes.find(std::string_view(path.native()))
                                                     : nodes.find(path_key(path));
    return found == nodes.end() ? nullptr : &found->second;
}

bool lies_within(fs::path const& path, fs::path const& base)
{
    std::string const p = path_key(path);
    std::string const b = path_key(base);
    if (p.size() < b.size() || p.compare(0, b.size(), b) != 0)
        return false;
    // A shared prefix is not enough: "/a/bc" begins with "/a/b", but the next character is "c" and
    // not "/". The root is tested by itself because its key already ends in the separator.
    return p.size() == b.size() || b == "/" || p[b.size()] == '/';
}

std::string file_name_text(fs::path const& path)
{
    fs::path const normal = fs::path(path_key(path));
    if (!normal.has_filename())
        return {};
    return sys::unicode::to_visible_text(normal.filename().string());
}

namespace {

std::u32string folded(std::string_view text)
{
    std::u32string out;
    while (!text.empty()) {
        auto const decoded = sys::unicode::decode_utf8(text);
        sys::unicode::append_lowercase(out, decoded.code_point);
        text.remove_prefix(decoded.length);
    }
    return out;
}

bool is_digit(char32_t c)
{
    return c >= U'0' && c <= U'9';
}

// Leaves `at` on the first character after the digits. A value too large for 128 bits sticks at
// the maximum instead of wrapping, so two such runs count as equal and the rest of the names
// decides.
unsigned __int128 read_number(std::u32string const& text, std::size_t& at)
{
    unsigned __int128 const max = ~static_cast<unsigned __int128>(0);
    unsigned __int128 value = 0;
    for (; at < text.size() && is_digit(text[at]); ++at) {
        unsigned const digit = static_cast<unsigned>(text[at] - U'0');
        value = value > (max - digit) / 10 ? max : value * 10 + digit;
    }
    return value;
}

}

namespace {

// The order of two entries given their case-folded names.
bool folded_before(TreeNode const& a, std::u32string const& x, TreeNode const& b, std::u32string const& y)
{
    if (a.is_dir != b.is_dir)
        return a.is_dir;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < x.size() || j < y.size()) {
        if (i >= x.size() || j >= y.size())
            return i >= x.size();
        // Digit runs compare by value, so "file2" goes before "file10". "a01" and "a1" tie here
        // and reach the byte comparison at the end, which puts "a01" first.
        if (is_digit(x[i]) && is_digit(y[j])) {
            auto const m = read_number(x, i);
            auto const n = read_number(y, j);
            if (m != n)
                return m < n;
            continue;
        }
        if (x[i] != y[j])
            return x[i] < y[j];
        ++i;
        ++j;
    }
    return a.name < b.name;
}

}

bool compare_entries(TreeNode const& a, TreeNode const& b)
{
    return folded_before(a, folded(a.name), b, folded(b.name));
}

namespace {

// Writes rows from `at` on. A row already in place that names the same path is updated, not
// replaced, so re-flattening an unchanged tree copies no path.
struct RowWriter {
    std::vector<TreeRow>& rows;
    // The next index to write; it never passes rows.size(), since put either overwrites a row or
    // appends one.
    std::size_t at;

    void put(RowKind kind, fs::path const& path, std::uint32_t depth, bool is_dir, bool expanded, std::uint32_t count)
    {
        if (at < rows.size()) {
            auto& row = rows[at];
            if (row.path.native() != path.native())
                row.path = path;
            row.kind = kind;
            row.depth = depth;
            row.is_dir = is_dir;
            row.expanded = expanded;
            row.count = count;
        } else {
            rows.push_back({ kind, path, depth, is_dir, expanded, count });
        }
        ++at;
    }
};

// Depth first, so a directory's contents follow its own row, one level deeper. The starting
// directory gets no Entry row. A directory without a node yields nothing, and one not yet listed
// yields a single Loading row that carries the directory's own path.
void flatten_into(fs::path const& directory, NodeMap const& nodes, bool show_hidden, std::uint32_t depth, RowWriter& out)
{
    auto const* found = find_node(nodes, directory);
    if (!found)
        return;
    auto const& node = *found;
    if (!node.children) {
        out.put(RowKind::Loading, directory, depth, false, false, 0);
        return;
    }
    for (auto const& child : *node.children) {
        auto const* entry = find_node(nodes, child);
        // Skipping a hidden directory skips its whole subtree, since the recursion below is not
        // reached.
        if (!entry || (entry->hidden && !show_hidden))
            continue;
        out.put(RowKind::Entry, child, depth, entry->is_dir, entry->expanded, 0);
        if (entry->is_dir && entry->expanded)
            flatten_into(child, nodes, show_hidden, depth + 1, out);
    }
    if (node.truncated > 0)
        out.put(RowKind::More, directory / "…", depth, false, false, node.truncated);
}

}

void flatten_rows(fs::path const& directory, NodeMap const& nodes, bool show_hidden,
    std::uint32_t depth, std::vector<TreeRow>& rows)
{
    RowWriter out { rows, rows.size() };
    flatten_into(directory, nodes, show_hidden, depth, out);
}

void reflatten_rows(fs::path const& root, NodeMap const& nodes, bool show_hidden, std::vector<TreeRow>& rows)
{
    RowWriter out { rows, 0 };
    flatten_into(root, nodes, show_hidden, 0, out);
    // When the tree has shrunk, the tail of the earlier list is still there: with 100 old rows and
    // 40 written, rows 40 to 99 go.
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(std::min(out.at, rows.size())), rows.end());
}

std::vector<TreeRow> filter_rows(std::vector<TreeRow> rows, std::string_view filter)
{
    if (filter.empty())
        return rows;
    auto const needle = folded(filter);
    std::vector<bool> keep(rows.size(), false);
    // Indexes of the directory rows around the current row, outermost first. Rows come in
    // flattening order, so popping those at the same depth or deeper leaves just the ancestors.
    std::vector<std::size_t> stack;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto const& row = rows[i];
        while (!stack.empty() && rows[stack.back()].depth >= row.depth)
            stack.pop_back();
        // A Loading row stands for its directory and matches by the directory's name.
        std::string const name = file_name_text(row.path);
        bool const matches = !name.empty() && folded(name).find(needle) != std::u32string::npos;
        // With rows src (depth 0), main.cpp (1) and docs (0), the filter "main" keeps main.cpp
        // and, through the stack, src. A matching directory does not bring its children along.
        if (matches) {
            keep[i] = true;
            for (auto enclosing : stack)
                keep[enclosing] = true;
        }
        if (row.is_dir)
            stack.push_back(i);
    }
    std::vector<TreeRow> kept;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (keep[i])
            kept.push_back(std::move(rows[i]));
    }
    return kept;
}

void forget_subtree(NodeMap& nodes, fs::path const& path)
{
    auto const found = nodes.find(path_key(path));
    if (found == nodes.end())
        return;
    // Moved out before the erase, which destroys the node that holds the list.
    auto children = std::move(found->second.children);
    nodes.erase(found);
    if (children) {
        for (auto const& child : *children)
            forget_subtree(nodes, child);
    }
}

DirListing read_dir(fs::path const& directory, bool respect_gitignore)
{
    // Names that pass the walk's default ignore rules. The second walk applies only ".ignore", so
    // a name it finds that is absent here was dropped by another rule and is flagged, not left
    // out.
    std::unordered_set<std::string> kept;
    if (respect_gitignore) {
        sys::walk_directory(directory, { .ignore = {}, .max_depth = 1, .skip_hidden = false },
            [&](sys::WalkEntry const& entry) {
                kept.insert(entry.path.filename().string());
                return sys::WalkStep::Continue;
            });
    }
    sys::WalkOptions listing { .ignore = sys::IgnoreSources::none(), .max_depth = 1, .skip_hidden = false };
    listing.ignore.dot_ignore = true;
    std::vector<std::pair<fs::path, TreeNode>> entries;
    sys::walk_directory(directory, listing, [&](sys::WalkEntry const& entry) {
        std::string const name = entry.path.filename().string();
        if (name.empty() || name == ".DS_Store")
            return sys::WalkStep::Continue;
        // Any bytes but "/" and NUL make a name: the row shows them all on one line, and the
        // entry's path keeps the bytes for every operation.
        TreeNode node;
        node.name = sys::unicode::to_visible_text(name);
        node.is_dir = entry.type == fs::file_type::directory;
        node.hidden = name.front() == '.';
        node.ignored = respect_gitignore && !kept.contains(name);
        entries.emplace_back(entry.path, std::move(node));
        return sys::WalkStep::Continue;
    });
    // Each name is folded once, not once per comparison.
    std::vector<std::u32string> keys;
    keys.reserve(entries.size());
    for (auto const& entry : entries)
        keys.push_back(folded(entry.second.name));
    // Sorting indexes keeps entries and keys in step during the comparisons, and each path and
    // node moves only once afterwards.
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return folded_before(entries[a].second, keys[a], entries[b].second, keys[b]);
    });
    std::vector<std::pair<fs::path, TreeNode>> sorted;
    sorted.reserve(entries.size());
    for (auto index : order)
        sorted.push_back(std::move(entries[index]));
    entries = std::move(sorted);
    DirListing listing_result;
    // The cut comes after the sort, so it takes the last entries in display order: of 5200
    // entries, 200 are dropped and counted.
    if (entries.size() > max_listing_entries) {
        listing_result.truncated = static_cast<std::uint32_t>(entries.size() - max_listing_entries);
        entries.resize(max_listing_entries);
    }
    listing_result.paths.reserve(entries.size());
    listing_result.nodes.reserve(entries.size());
    for (auto& [path, node] : entries) {
        // The key must be made here, before the next line moves the path away.
        listing_result.nodes.emplace(path_key(path), std::move(node));
        listing_result.paths.push_back(std::move(path));
    }
    return listing_result;
}

bool is_markdown_path(fs::path const& path)
{
    std::string const name = fs::path(path_key(path)).filename().string();
    if (name.empty() || name == "." || name == "..")
        return false;
    auto const dot = name.rfind('.');
    // A leading dot makes no extension: ".md" is not a markdown path, while "notes.MD" is.
    if (dot == std::string::npos || dot == 0)
        return false;
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == "md" || extension == "markdown";
}

}
