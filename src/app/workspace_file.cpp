/*
 * Turns the pinned workspaces into JSON text and back, and repairs what it reads before a window
 * restores it. Saving replaces text that is not valid UTF-8 in names, titles and directories, then
 * serialises through PrettyWriter and writes the result in one step. Reading checks ownership and
 * size, parses strictly, backs up a file of another version, then collapses and normalises each
 * layout. The record readers give up on the first value they cannot read, so one bad pane makes
 * the whole text unreadable. Degenerate trees are a separate matter: they parse, and are mended or
 * dropped afterwards.
 */
#include "app/workspace_file.hpp"

#include "app/cache_dir.hpp"
#include "app/strict_json.hpp"
#include "sys/file.hpp"
#include "sys/unicode.hpp"
#include "sys/unique_fd.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex::app {

namespace fs = std::filesystem;

namespace {

// Far past any real set of pinned workspaces (a few KiB); a larger file is moved aside unread.
constexpr std::size_t max_workspaces_file_bytes = 16u << 20;

// ---- writing ----------------------------------------------------------------------------------

class PrettyWriter {
public:
    PrettyWriter() { m_out.reserve(128); }

    // Also starts a nested value right after key() or element(). The container counts as empty
    // until its first element.
    void open(char bracket)
    {
        m_out.push_back(bracket);
        m_first.push_back(true);
    }
    void close(char bracket)
    {
        // An empty container closes on the same line, as "[]". Otherwise the flag is popped before
        // the line break, so the bracket takes the indent of the line that opened it.
        bool const empty = m_first.back();
        m_first.pop_back();
        if (!empty)
            newline();
        m_out.push_back(bracket);
    }
    // Starts the member as an element does, with comma and line break. The value must follow
    // directly, without a call to element(), which would put a comma or break between key and
    // value.
    void key(std::string_view name)
    {
        element();
        append_json_string(m_out, name);
        m_out += ": ";
    }
    // Starts an array element.
    void element()
    {
        // The comma goes before every element but the first, so no trailing comma can appear.
        // Needs an open container, since it reads the innermost flag.
        if (!m_first.back())
            m_out.push_back(',');
        m_first.back() = false;
        newline();
    }
    // Adds a bare value: separators and indentation come from the key() or element() call before
    // it.
    void string(std::string_view text) { append_json_string(m_out, text); }
    // Appends the text unescaped, so it must already be valid JSON, such as a number.
    void raw(std::string_view text) { m_out += text; }

    // Moves the text out, so the writer is finished after this call.
    std::string take() { return std::move(m_out); }

private:
    void newline()
    {
        m_out.push_back('\n');
        // Two spaces for each open container: inside a list in the root object the depth is 2,
        // giving 4 spaces.
        m_out.append(2 * m_first.size(), ' ');
    }

    std::string m_out;
    // One flag per open container, innermost last; true while that container has no element yet.
    // Its size doubles as the nesting depth.
    std::vector<bool> m_first;
};

// to_chars without a precision gives the shortest text that reads back as the same float, whatever
// the locale. 0.5 stays "0.5", while 1 comes out as "1" and gets ".0"; text with an exponent is
// left alone.
std::string format_ratio(float value)
{
    std::array<char, 64> buffer {};
    auto const result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    std::string text(buffer.data(), result.ptr);
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return text;
}

// These words are part of the file format: read_split accepts exactly these two.
char const* axis_name(Axis axis) { return axis == Axis::Horizontal ? "horizontal" : "vertical"; }

// Writes a node as an object with one member, whose key, "leaf" or "split", tells read_node which
// kind follows. Recurses through the children, so the text nests as deeply as the tree.
void write_node(PrettyWriter& w, Node const& node)
{
    w.open('{');
    if (node.is_leaf()) {
        auto const& pane = node.leaf();
        w.key("leaf");
        w.open('{');
        w.key("cwd");
        w.string(pane.cwd);
        if (pane.command) {
            w.key("command");
            w.string(*pane.command);
        }
        // The shell case is written by leaving the key out, so only the other two values need a
        // word here.
        if (pane.on_exit != OnExit::Shell) {
            w.key("on_exit");
            w.string(pane.on_exit == OnExit::Close ? "close" : "restart");
        }
        w.close('}');
    } else {
        auto const& split = node.split();
        w.key("split");
        w.open('{');
        w.key("axis");
        w.string(axis_name(split.axis));
        w.key("children");
        w.open('[');
        for (auto const& child : split.children) {
            w.element();
            write_node(w, child);
        }
        w.close(']');
        w.key("ratios");
        w.open('[');
        // The ratios form a list parallel to the children: the first belongs to the first child,
        // and so on.
        for (float const ratio : split.ratios) {
            w.element();
            w.raw(format_ratio(ratio));
        }
        w.close(']');
        w.close('}');
    }
    w.close('}');
}

// ---- reading ----------------------------------------------------------------------------------

struct Field {
    // Compared exactly with the object's keys. A field's place in its table is also its place in
    // the array form, so reordering a table changes what files in that form mean.
    std::string_view name;
    bool required;
};

// The members of one record, by field position, read from an object (any key order, unknown
// keys skipped, a known key twice refused) or from an array of the fields in order (optional
// fields may be left off the end). None when the record is unreadable.
template<std::size_t N>
std::optional<std::array<JsonValue const*, N>> read_record(JsonValue const& value,
                                                           std::array<Field, N> const& fields)
{
    // The pointers refer into `value`, which must outlive the result. A null entry means an
    // optional field was absent; a JSON null counts as present and is left to the caller to judge.
    std::array<JsonValue const*, N> found {};
    if (value.kind == JsonValue::Kind::Object) {
        for (auto const& [key, member] : value.members) {
            for (std::size_t i = 0; i < N; ++i) {
                if (fields[i].name != key)
                    continue;
                if (found[i])
                    return std::nullopt;
                found[i] = &member;
            }
        }
    } else if (value.kind == JsonValue::Kind::Array) {
        // A longer array is refused, unlike an object with unknown keys, because extra positions
        // have no name to skip them by.
        if (value.elements.size() > N)
            return std::nullopt;
        for (std::size_t i = 0; i < value.elements.size(); ++i)
            found[i] = &value.elements[i];
    } else {
        return std::nullopt;
    }
    // Applies to both forms: an array that stops before a required field fails here just as an
    // object without its key does.
    for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].required && !found[i])
            return std::nullopt;
    }
    return found;
}

// An optional text: absent or null is none.
bool read_optional_text(JsonValue const* value, std::optional<std::string>& out)
{
    // Leaves `out` untouched and still succeeds; false is kept for a value of the wrong kind.
    if (!value || value->kind == JsonValue::Kind::Null)
        return true;
    if (value->kind != JsonValue::Kind::String)
        return false;
    out = value->string;
    return true;
}

// A unit-like name: "name" or {"name": null}.
std::optional<std::string_view> read_unit_name(JsonValue const& value)
{
    // The view points into `value` and is valid only as long as that is. {"close": null} gives
    // "close", the same as the plain string.
    if (value.kind == JsonValue::Kind::String)
        return value.string;
    if (value.kind == JsonValue::Kind::Object && value.members.size() == 1
        && value.members.front().value.kind == JsonValue::Kind::Null)
        return value.members.front().key;
    return std::nullopt;
}

// Only checks that the number is unsigned and fits size_t; the comparison with the number of tabs
// or panes is not made here.
std::optional<std::size_t> read_index(JsonValue const& value)
{
    auto const number = value.as_unsigned();
    if (!number || *number > std::numeric_limits<std::size_t>::max())
        return std::nullopt;
    return static_cast<std::size_t>(*number);
}

// Declared ahead because read_split and read_node call each other.
std::optional<Node> read_node(JsonValue const& value);

// Takes a plain string or a record with a required directory. A null command means none, but a
// null on_exit is refused, as it is not a unit name.
std::optional<SavedPane> read_saved_pane(JsonValue const& value)
{
    // The first version stored a leaf as its working directory alone.
    if (value.kind == JsonValue::Kind::String)
        return SavedPane { value.string, std::nullopt, OnExit::Shell };
    static constexpr std::array<Field, 3> fields { {
        { "cwd", true }, { "command", false }, { "on_exit", false } } };
    auto const record = read_record(value, fields);
    if (!record)
        return std::nullopt;
    auto const& [cwd, command, on_exit] = *record;
    SavedPane pane;
    if (cwd->kind != JsonValue::Kind::String)
        return std::nullopt;
    pane.cwd = cwd->string;
    if (!read_optional_text(command, pane.command))
        return std::nullopt;
    if (on_exit) {
        // An unreadable name is an empty optional, which equals none of the three words and so
        // ends in the refusal below.
        auto const name = read_unit_name(*on_exit);
        if (name == "shell")
            pane.on_exit = OnExit::Shell;
        else if (name == "close")
            pane.on_exit = OnExit::Close;
        else if (name == "restart")
            pane.on_exit = OnExit::Restart;
        else
            return std::nullopt;
    }
    return pane;
}

// Accepts any number of children, even none, and ratios that are absent or differ in count. Those
// are left for the repair after parsing, so they do not make the file unreadable.
std::optional<NodeSplit> read_split(JsonValue const& value)
{
    static constexpr std::array<Field, 3> fields { {
        { "axis", true }, { "children", true }, { "ratios", false } } };
    auto const record = read_record(value, fields);
    if (!record)
        return std::nullopt;
    auto const& [axis, children, ratios] = *record;
    NodeSplit split;
    auto const axis_text = read_unit_name(*axis);
    if (axis_text == "horizontal")
        split.axis = Axis::Horizontal;
    else if (axis_text == "vertical")
        split.axis = Axis::Vertical;
    else
        return std::nullopt;
    if (children->kind != JsonValue::Kind::Array)
        return std::nullopt;
    for (auto const& child : children->elements) {
        // One unreadable child fails the whole split, and through it the whole file, rather than
        // silently losing a pane.
        auto node = read_node(child);
        if (!node)
            return std::nullopt;
        split.children.push_back(std::move(*node));
    }
    if (ratios) {
        if (ratios->kind != JsonValue::Kind::Array)
            return std::nullopt;
        for (auto const& ratio : ratios->elements) {
            auto const number = ratio.as_number();
            if (!number)
                return std::nullopt;
            split.ratios.push_back(static_cast<float>(*number));
        }
    }
    return split;
}

// Needs exactly one member, the tag; unlike in read_record, an extra key is refused, since it
// would leave open which kind is meant.
std::optional<Node> read_node(JsonValue const& value)
{
    if (value.kind != JsonValue::Kind::Object || value.members.size() != 1)
        return std::nullopt;
    auto const& [tag, content] = value.members.front();
    if (tag == "leaf") {
        auto pane = read_saved_pane(content);
        if (!pane)
            return std::nullopt;
        return Node { std::move(*pane) };
    }
    if (tag == "split") {
        auto split = read_split(content);
        if (!split)
            return std::nullopt;
        return Node { std::move(*split) };
    }
    return std::nullopt;
}

// All three fields are read before any is judged, but the title is only looked at once layout and
// index are good.
std::optional<RawTab> read_tab(JsonValue const& value)
{
    static constexpr std::array<Field, 3> fields { {
        { "layout", true }, { "active", true }, { "title", false } } };
    auto const record = read_record(value, fields);
    if (!record)
        return std::nullopt;
    auto const& [layout, active, title] = *record;
    RawTab tab;
    auto node = read_node(*layout);
    auto const index = read_index(*active);
    if (!node || !index || !read_optional_text(title, tab.title))
        return std::nullopt;
    tab.layout = std::move(*node);
    tab.active = *index;
    return tab;
}

// An empty tab list is accepted here; read_workspaces drops such a workspace later.
std::optional<RawWorkspace> read_workspace(JsonValue const& value)
{
    static constexpr std::array<Field, 3> fields { {
        { "name", true }, { "active_tab", true }, { "tabs", true } } };
    auto const record = read_record(value, fields);
    if (!record)
        return std::nullopt;
    auto const& [name, active_tab, tabs] = *record;
    RawWorkspace workspace;
    auto const index = read_index(*active_tab);
    if (name->kind != JsonValue::Kind::String || !index || tabs->kind != JsonValue::Kind::Array)
        return std::nullopt;
    workspace.name = name->string;
    workspace.active_tab = *index;
    for (auto const& element : tabs->elements) {
        auto tab = read_tab(element);
        if (!tab)
            return std::nullopt;
        workspace.tabs.push_back(std::move(*tab));
    }
    return workspace;
}

// Shared by the current form, where the list is a field, and the first version, where it is the
// whole document.
std::optional<std::vector<RawWorkspace>> read_workspace_list(JsonValue const& value)
{
    if (value.kind != JsonValue::Kind::Array)
        return std::nullopt;
    std::vector<RawWorkspace> workspaces;
    for (auto const& element : value.elements) {
        auto workspace = read_workspace(element);
        if (!workspace)
            return std::nullopt;
        workspaces.push_back(std::move(*workspace));
    }
    return workspaces;
}

// Any version that fits 32 bits is accepted. The comparison with the current one comes later, so
// that other versions can still be restored and backed up.
std::optional<RawFile> read_file_record(JsonValue const& value)
{
    static constexpr std::array<Field, 2> fields { { { "version", true }, { "workspaces", true } } };
    auto const record = read_record(value, fields);
    if (!record)
        return std::nullopt;
    auto const& [version, workspaces] = *record;
    auto const number = version->as_unsigned();
    if (!number || *number > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    auto list = read_workspace_list(*workspaces);
    if (!list)
        return std::nullopt;
    return RawFile { static_cast<std::uint32_t>(*number), std::move(*list) };
}

// ---- repair -----------------------------------------------------------------------------------

// Collapses what a live tree may not hold: splits without children disappear from their parent
// and a split with one child is replaced by it. False when nothing is left of `node`.
bool collapse_degenerate_splits(Node& node)
{
    // A leaf is always kept, so only splits can vanish.
    auto* split = node.if_split();
    if (!split)
        return true;
    std::vector<Node> kept;
    std::vector<float> ratios;
    // Children are collapsed first, so a chain of single-child splits ending in a leaf shrinks to
    // that leaf in one pass. A ratio travels with its child: with 0.5, 0.2, 0.3 and the middle
    // child gone, 0.5 and 0.3 remain. Ratios beyond the last child are not copied.
    for (std::size_t i = 0; i < split->children.size(); ++i) {
        if (!collapse_degenerate_splits(split->children[i]))
            continue;
        kept.push_back(std::move(split->children[i]));
        if (i < split->ratios.size())
            ratios.push_back(split->ratios[i]);
    }
    // Tells the parent to drop this node; at the root it tells read_workspaces that the tab has no
    // panes.
    if (kept.empty())
        return false;
    if (kept.size() == 1) {
        Node only = std::move(kept.front());
        node = std::move(only);
        return true;
    }
    // Dropped children leave ratios that no longer match; the normalisation that follows
    // rescales or equalises them.
    if (kept.size() != split->children.size() && ratios.size() != kept.size())
        ratios.clear();
    split->children = std::move(kept);
    split->ratios = std::move(ratios);
    return true;
}

// Replaces only the last extension, so ".json.corrupt" turns workspaces.json into
// workspaces.json.corrupt.
fs::path with_extension(fs::path path, std::string const& extension)
{
    path.replace_extension(extension);
    return path;
}

// The result must be valid UTF-8 because it stands in for directories that are not; "/" serves
// when the home path itself fails that test.
std::string home_as_text()
{
    auto home = sys::home_dir_or_root().string();
    if (!sys::unicode::is_valid_utf8(home))
        return "/";
    return home;
}

// Visits every leaf and changes only the directory, so the pane keeps its place, its command and
// its exit setting.
void replace_invalid_directories(Node& node, std::string const& home)
{
    if (auto* split = node.if_split()) {
        for (auto& child : split->children)
            replace_invalid_directories(child, home);
        return;
    }
    auto& pane = std::get<SavedPane>(node.value);
    if (!sys::unicode::is_valid_utf8(pane.cwd))
        pane.cwd = home;
}

}

// The order of the calls fixes the order of the keys. Numbers go through raw() and text through
// string(), which quotes and escapes it.
std::string serialize_workspaces(RawFile const& file)
{
    PrettyWriter w;
    w.open('{');
    w.key("version");
    w.raw(std::to_string(file.version));
    w.key("workspaces");
    w.open('[');
    for (auto const& workspace : file.workspaces) {
        w.element();
        w.open('{');
        w.key("name");
        w.string(workspace.name);
        w.key("active_tab");
        w.raw(std::to_string(workspace.active_tab));
        w.key("tabs");
        w.open('[');
        for (auto const& tab : workspace.tabs) {
            w.element();
            w.open('{');
            w.key("layout");
            write_node(w, tab.layout);
            w.key("active");
            w.raw(std::to_string(tab.active));
            if (tab.title) {
                w.key("title");
                w.string(*tab.title);
            }
            w.close('}');
        }
        w.close(']');
        w.close('}');
    }
    w.close(']');
    w.close('}');
    return w.take();
}

// The record is tried first, then the bare list. A bare list of two workspaces has the shape of a
// two-field record, but its first element is no version number, so it falls through to the list.
// An empty array lacks the required fields and becomes version 1 with no workspaces.
std::optional<RawFile> parse_workspaces(std::string_view text)
{
    auto const document = parse_json_strict(text);
    if (!document)
        return std::nullopt;
    if (auto file = read_file_record(*document))
        return file;
    if (auto list = read_workspace_list(*document))
        return RawFile { 1, std::move(*list) };
    return std::nullopt;
}

void save_workspaces_file(fs::path const& cache_dir, std::vector<RawWorkspace> workspaces)
{
    fs::path const path = cache_dir / "workspaces.json";
    std::error_code error;
    // Removing the file keeps workspaces that are no longer pinned from coming back at the next
    // start. The error code keeps a missing file from throwing.
    if (workspaces.empty()) {
        fs::remove(path, error);
        return;
    }
    std::string const home = home_as_text();
    // Works on the by-value copy, so the caller's data stays as it is. Names and titles are
    // converted, but a directory is replaced whole, since a converted path would name a different
    // place.
    for (auto& workspace : workspaces) {
        if (!sys::unicode::is_valid_utf8(workspace.name))
            workspace.name = sys::unicode::to_valid_utf8(workspace.name);
        for (auto& tab : workspace.tabs) {
            replace_invalid_directories(tab.layout, home);
            if (tab.title && !sys::unicode::is_valid_utf8(*tab.title))
                tab.title = sys::unicode::to_valid_utf8(*tab.title);
        }
    }
    // Without the directory nothing is written and any earlier file stays.
    if (!sys::ensure_private_directory(cache_dir))
        return;
    // The current version is stamped whatever version the data was read from.
    std::string const text = serialize_workspaces({ workspaces_file_version, std::move(workspaces) });
    // A fresh temporary file that is flushed, renamed over the old one and removed when the save
    // fails: neither a planted link nor a crash can cost the pinned workspaces.
    (void)sys::write_private_file(path, text);
}

std::vector<RawWorkspace> read_workspaces_file(fs::path const& cache_dir)
{
    return read_workspaces(cache_dir).workspaces;
}

WorkspacesRead read_workspaces(fs::path const& cache_dir)
{
    fs::path const path = cache_dir / "workspaces.json";
    // What another account wrote (the file, or the directory it lies in, which lets its owner
    // put any file there) is never read: restoring it would run its startup commands as this
    // user. The shell's request files are refused the same way.
    struct stat directory { };
    // If stat fails, the check is passed over and opening the file decides.
    if (::stat(cache_dir.c_str(), &directory) == 0 && directory.st_uid != ::getuid())
        return { {}, cache_dir };
    auto opened = sys::open_regular_file(path);
    if (!opened)
        return {}; // absent, or not a file at all: nothing to keep
    struct stat owner { };
    // Asks the open descriptor, not the path, so owner and contents belong to the same file even
    // if the path is replaced meanwhile.
    if (::fstat(opened->fd.get(), &owner) != 0)
        return {};
    if (owner.st_uid != ::getuid())
        return { {}, path };
    // A file too large to read is kept aside like one that does not parse, where the next save
    // would replace it. One byte past the cap tells a file that grew since the fstat.
    std::error_code error;
    // The empty string is only a placeholder for a file known to be too large; the size test below
    // catches it before it could be parsed.
    auto text = opened->size > max_workspaces_file_bytes
        ? sys::Result<std::string>(std::string())
        : sys::read_up_to(opened->fd.get(), max_workspaces_file_bytes + 1);
    // A failed read says nothing about the contents, so the file is not moved aside.
    if (!text)
        return {};
    if (opened->size > max_workspaces_file_bytes || text->size() > max_workspaces_file_bytes) {
        fs::rename(path, with_extension(path, ".json.corrupt"), error);
        return {};
    }
    // A file that is not UTF-8 is moved aside like any other unreadable one; left in place it
    // would be overwritten by the next save.
    std::optional<RawFile> file;
    if (sys::unicode::is_valid_utf8(*text))
        file = parse_workspaces(*text);
    // Covers both text that is not UTF-8, which was never parsed, and text the parser refused. A
    // failed rename is ignored and nothing is restored either way.
    if (!file) {
        fs::rename(path, with_extension(path, ".json.corrupt"), error);
        return {};
    }

    // Any other version than ours is kept once as it was: older ones because the next save
    // replaces their format, newer ones because this version cannot write what they held.
    if (file->version != workspaces_file_version) {
        fs::path const backup = with_extension(path, ".json.v" + std::to_string(file->version) + ".bak");
        // symlink_status looks at the link itself, so even a dangling link counts as an existing
        // backup. A backup made earlier is not overwritten.
        if (!fs::exists(fs::symlink_status(backup, error))) {
            if (fs::copy_file(path, backup, error))
                ::chmod(backup.c_str(), 0600);
        }
    }

    std::vector<RawWorkspace> kept;
    for (auto& workspace : file->workspaces) {
        bool usable = !workspace.tabs.empty();
        // One tab without panes drops its whole workspace, so the saved active_tab never has to be
        // shifted for a missing tab. Ratios are normalised after the collapse, because only then
        // is the list of children final.
        for (auto& tab : workspace.tabs) {
            usable = usable && collapse_degenerate_splits(tab.layout);
            if (!usable)
                break;
            panes::normalize_saved_ratios(tab.layout);
        }
        if (usable)
            kept.push_back(std::move(workspace));
    }
    return { std::move(kept), std::nullopt };
}

}
