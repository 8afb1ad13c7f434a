/*
 * Works out what a position in a row of terminal text refers to. `detect_in_text` cuts out the
 * word with `word_at`, takes it as a web or file URL by its scheme, and otherwise splits off a
 * position and tries the name against the base directories. It asks about existence only through
 * the caller's callback, while `look_at` does the actual stat calls and `PathExistenceCache` holds
 * facts for a short time, with the caller supplying the clock.
 */
#include "terminal/click.hpp"

#include "sys/unicode.hpp"
#include "terminal/osc.hpp"

#include <algorithm>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorvex::terminal::click {

namespace {

constexpr std::chrono::seconds existence_lifetime { 2 };
constexpr std::size_t existence_cache_limit = 512;

// The colon is left out on purpose: a word must keep its scheme and its ":12:5" suffix for the
// later steps.
bool is_separator(char32_t c)
{
    switch (c) {
    case U'"': case U'\'': case U'(': case U')': case U'<': case U'>': case U'[': case U']': case U'{': case U'}':
        return true;
    // Unicode White_Space.
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ': case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_trailing_punctuation(char32_t c)
{
    return c == U'!' || c == U',' || c == U'.' || c == U':' || c == U';' || c == U'?';
}

// Folds `text` only, so `prefix` has to be given in lower case.
bool starts_with_folded(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        auto c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

std::optional<std::uint32_t> number(std::string_view digits)
{
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so `value` is at most 32 bits wide before the next
        // multiplication and the 64-bit sum can't wrap. 4294967295 passes, 4294967296 gives none.
        if (value > 0xFFFF'FFFFu)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}

bool hyperlink_allowed(std::string_view uri)
{
    for (std::string_view scheme : { "http://", "https://", "mailto:" })
        if (uri.size() > scheme.size() && starts_with_folded(uri, scheme))
            return true;
    return false;
}

std::optional<Word> word_at(std::u32string_view row, std::uint64_t column)
{
    if (row.empty())
        return std::nullopt;
    // A column past the end counts as the last character. The subtraction relies on the empty row
    // having been turned away above.
    column = std::min<std::uint64_t>(column, row.size() - 1);
    if (is_separator(row[column]))
        return std::nullopt;
    auto start = column;
    while (start > 0 && !is_separator(row[start - 1]))
        --start;
    auto end = column + 1;
    while (end < row.size() && !is_separator(row[end]))
        ++end;
    // Runs after the word is found, so a pointer on the punctuation still hits the word: in "see
    // a.c:3," column 9 is the comma, yet the result is "a.c:3" from 4 to 9. A word of punctuation
    // alone shrinks to nothing.
    while (end > start && is_trailing_punctuation(row[end - 1]))
        --end;
    if (end == start)
        return std::nullopt;
    std::string text;
    for (auto i = start; i < end; ++i)
        sys::unicode::append_utf8(text, row[i]);
    return Word { std::move(text), start, end };
}

NamePosition split_position(std::string_view word)
{
    auto const split = [](std::string_view text) -> std::optional<std::pair<std::string_view, std::uint32_t>> {
        auto const colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        auto const value = number(text.substr(colon + 1));
        if (!value)
            return std::nullopt;
        return std::pair { text.substr(0, colon), *value };
    };
    // Numbers come off from the right, and the last one is a column only if another precedes it.
    // "a.c:12:5" splits into "a.c:12" and 5, then "a.c" and 12; "a.c:12" fails the second split,
    // so 12 is the line.
    auto const last = split(word);
    if (!last)
        return { std::string(word), std::nullopt, std::nullopt };
    if (auto const first = split(last->first))
        return { std::string(first->first), first->second, last->second };
    return { std::string(last->first), last->second, std::nullopt };
}

std::optional<LinkHit> detect_in_text(std::u32string_view row, std::uint64_t column, Bases const& bases,
                                      Exists const& exists)
{
    auto word = word_at(row, column);
    if (!word)
        return std::nullopt;
    for (std::string_view scheme : { "http://", "https://", "file://" })
        if (word->text.starts_with(scheme))
            return LinkHit { Url { word->text }, word->text, word->start, word->end };
    auto const named = split_position(word->text);
    auto const& name = named.name;
    if (name.empty() || name.find("://") != std::string::npos)
        return std::nullopt;
    // Keeps plain prose from being looked up as files: "make" stops here, while "Makefile:3" goes
    // on because it has a line.
    if (!named.line && name.find('/') == std::string::npos && name.find('.') == std::string::npos)
        return std::nullopt;
    std::vector<std::filesystem::path> candidates;
    if (name == "~")
        return std::nullopt;
    if (name.starts_with("~/")) {
        if (!bases.home)
            return std::nullopt;
        // The slash is cut along with the tilde, because appending a path that starts with a slash
        // would discard the home directory.
        candidates.push_back(std::filesystem::path(*bases.home) / name.substr(2));
    } else if (name.starts_with('/')) {
        candidates.emplace_back(name);
    } else {
        for (auto const* base : { &bases.cwd, &bases.repo_root, &bases.tree_root })
            if (*base)
                candidates.push_back(std::filesystem::path(**base) / name);
    }
    // Candidate order decides: a name present under both `cwd` and `repo_root` resolves to the one
    // in `cwd`.
    for (auto const& candidate : candidates)
        if (exists(candidate))
            return LinkHit { Path { candidate, named.line, named.column }, word->text, word->start, word->end };
    return std::nullopt;
}

PathLook look_at(std::vector<std::filesystem::path> const& paths)
{
    PathLook found;
    for (auto const& path : paths) {
        struct stat info {};
        PathFacts facts;
        // Any stat failure, a dangling symlink or a denied directory included, is recorded as not
        // existing. Misses before the first hit are returned too, but paths after it are absent,
        // not marked missing.
        facts.exists = ::stat(path.c_str(), &info) == 0;
        facts.directory = facts.exists && S_ISDIR(info.st_mode);
        found.emplace_back(path, facts);
        if (facts.exists)
            break;
    }
    return found;
}

std::optional<PathFacts> PathExistenceCache::find(std::filesystem::path const& path, Clock::time_point now) const
{
    auto const it = m_entries.find(path.native());
    if (it == m_entries.end())
        return std::nullopt;
    auto const checked = it->second.first;
    // An entry stamped later than `now` counts as fresh; one exactly 2 seconds old does not.
    if (now < checked || now - checked < existence_lifetime)
        return it->second.second;
    return std::nullopt;
}

void PathExistenceCache::remember(std::filesystem::path const& path, PathFacts facts, Clock::time_point now)
{
    // Tested before the insert, so the map can reach 513 entries and the next call empties it
    // first.
    if (m_entries.size() > existence_cache_limit)
        m_entries.clear();
    m_entries[path.native()] = { now, facts };
}

std::optional<std::string> home_directory()
{
    if (char const* home = std::getenv("HOME"); home && *home)
        return std::string(home);
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* result = nullptr;
    // A zero return with a null `result` means the user has no entry, so both are tested. `pw_dir`
    // points into `buffer` and must be copied before returning.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir
        && *result->pw_dir)
        return std::string(result->pw_dir);
    return std::nullopt;
}

std::optional<std::filesystem::path> file_url_path(std::string_view url)
{
    auto path = osc::local_file_url_path(url);
    if (!path)
        return std::nullopt;
    return std::filesystem::path(std::move(*path));
}

}
