#pragma once
// Links under the pointer: OSC 8 hyperlinks with web or mail schemes, web addresses written out,
// and names of existing files and directories, with the compiler-style "file:line:column" form.
// The word rules are pure. Whether a path exists is looked up on the pool (`look_at`) and kept in
// a small cache the main thread reads: a path printed by a program may lie on a hung network
// mount or a FUSE file system that program serves, and a stat there must not stop the window.
//
// Main thread only, but for `look_at`.

#include "terminal/event_batch.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace quorvex::terminal::click {

struct Url {
    std::string text;
    bool operator==(Url const&) const = default;
};
struct Path {
    std::filesystem::path path;
    std::optional<std::uint32_t> line;
    std::optional<std::uint32_t> column;
    bool operator==(Path const&) const = default;
};
using LinkTarget = std::variant<Url, Path>;

struct LinkHit {
    LinkTarget target;
    std::string text;
    std::uint64_t start { 0 }; // columns of the pointer's row, end excluded
    std::uint64_t end { 0 };
    bool operator==(LinkHit const&) const = default;
};

// Whether an OSC 8 URI may be opened: http://, https:// or mailto: (ASCII case folded) with more
// after it. Anything else, file:// included, is no link at all.
[[nodiscard]] bool hyperlink_allowed(std::string_view uri);

struct Word {
    std::string text;
    std::uint64_t start { 0 };
    std::uint64_t end { 0 };
    bool operator==(Word const&) const = default;
};
// The word around `column` of a row given one character per column, trailing ! , . : ; ? cut.
[[nodiscard]] std::optional<Word> word_at(std::u32string_view row, std::uint64_t column);

// A name with its position suffix split off: "src/main.c:12:5" → name, 12, 5.
struct NamePosition {
    std::string name;
    std::optional<std::uint32_t> line;
    std::optional<std::uint32_t> column;
    bool operator==(NamePosition const&) const = default;
};
[[nodiscard]] NamePosition split_position(std::string_view word);

// Where relative names are looked for, in order, and the home directory for "~/".
struct Bases {
    std::optional<std::string> cwd;
    std::optional<std::string> repo_root;
    std::optional<std::string> tree_root;
    std::optional<std::string> home;
};

using Exists = std::function<bool(std::filesystem::path const&)>;

// The link a word of text makes, when it makes one.
[[nodiscard]] std::optional<LinkHit> detect_in_text(std::u32string_view row, std::uint64_t column,
                                                    Bases const& bases, Exists const& exists);

// What a look at a path found.
struct PathFacts {
    bool exists { false };
    bool directory { false };
    bool operator==(PathFacts const&) const = default;
};
using PathLook = std::vector<std::pair<std::filesystem::path, PathFacts>>;

// Looks at each path in turn, stopping after the first that exists. It may wait as long as the
// file system does: never call it on the main thread.
[[nodiscard]] PathLook look_at(std::vector<std::filesystem::path> const& paths);

// Facts of paths remembered for 2 seconds; the map is dropped whole past 512 entries.
class PathExistenceCache {
public:
    // What is known of `path`; none when it was never looked at or the answer is too old.
    [[nodiscard]] std::optional<PathFacts> find(std::filesystem::path const& path, Clock::time_point now) const;
    void remember(std::filesystem::path const& path, PathFacts facts, Clock::time_point now);

private:
    std::unordered_map<std::string, std::pair<Clock::time_point, PathFacts>> m_entries;
};

// The user's home directory: $HOME when set and not empty, else the password database's.
[[nodiscard]] std::optional<std::string> home_directory();

// A file:// URL as a local path (percent escapes decoded); none for another host.
[[nodiscard]] std::optional<std::filesystem::path> file_url_path(std::string_view url);

}
