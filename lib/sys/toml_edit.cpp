#include "sys/toml_edit.hpp"

#include "sys/quoted_string.hpp"
#include "sys/unicode.hpp"
#include "sys/verify.hpp"

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

namespace sys::toml_edit {

namespace {

// One statement of the document: a section header, a key/value pair, a comment or a blank line.
// `begin` is the start of its first line, `end` just past its last line feed.
struct Statement {
    enum class Kind { Blank, Comment, Header, ArrayHeader, KeyValue } kind { Kind::Blank };
    std::vector<std::string> key; // header path, or the dotted key of a pair
    std::size_t begin { 0 };
    std::size_t end { 0 };
    std::size_t after_equals { 0 }; // key/value pairs: just past the "="
};

class Scanner {
public:
    explicit Scanner(std::string_view text)
        : m_text(text)
    {
        // A byte order mark is allowed before the first statement and stays where it is.
        if (m_text.starts_with("\xEF\xBB\xBF"))
            m_at = 3;
    }

    Result<std::vector<Statement>> statements()
    {
        std::vector<Statement> out;
        while (m_at < m_text.size()) {
            Statement statement;
            statement.begin = m_at;
            skip_blanks();
            char const c = peek();
            if (c == '\n' || c == '\r' || at_end()) {
                statement.kind = Statement::Kind::Blank;
            } else if (c == '#') {
                statement.kind = Statement::Kind::Comment;
            } else if (c == '[') {
                ++m_at;
                statement.kind = Statement::Kind::Header;
                if (peek() == '[') {
                    ++m_at;
                    statement.kind = Statement::Kind::ArrayHeader;
                }
                auto key = read_key();
                if (!key)
                    return std::unexpected(key.error());
                statement.key = std::move(*key);
                skip_blanks();
                if (peek() != ']')
                    return failure("expected ] after a table header");
                ++m_at;
                if (statement.kind == Statement::Kind::ArrayHeader) {
                    if (peek() != ']')
                        return failure("expected ]] after an array-of-tables header");
                    ++m_at;
                }
            } else {
                statement.kind = Statement::Kind::KeyValue;
                auto key = read_key();
                if (!key)
                    return std::unexpected(key.error());
                statement.key = std::move(*key);
                skip_blanks();
                if (peek() != '=')
                    return failure("expected = after a key");
                ++m_at;
                statement.after_equals = m_at;
                skip_blanks();
                if (auto skipped = skip_value(); !skipped)
                    return std::unexpected(skipped.error());
            }
            skip_to_next_line();
            statement.end = m_at;
            out.push_back(std::move(statement));
        }
        return out;
    }

private:
    [[nodiscard]] bool at_end() const { return m_at >= m_text.size(); }
    [[nodiscard]] char peek(std::size_t ahead = 0) const
    {
        return m_at + ahead < m_text.size() ? m_text[m_at + ahead] : '\0';
    }

    std::unexpected<Error> failure(std::string_view what) const
    {
        std::size_t line = 1;
        for (std::size_t i = 0; i < m_at && i < m_text.size(); ++i)
            line += m_text[i] == '\n';
        return std::unexpected(Error(std::string(what) + " at line " + std::to_string(line)));
    }

    void skip_blanks()
    {
        while (peek() == ' ' || peek() == '\t')
            ++m_at;
    }

    // The rest of the line (a comment, or the part of a value this scanner did not need, such as
    // the time of a date-time written with a blank), and its line feed.
    void skip_to_next_line()
    {
        auto const end = m_text.find('\n', m_at);
        m_at = end == std::string_view::npos ? m_text.size() : end + 1;
    }

    Result<std::vector<std::string>> read_key()
    {
        std::vector<std::string> parts;
        for (;;) {
            skip_blanks();
            auto part = read_simple_key();
            if (!part)
                return std::unexpected(part.error());
            parts.push_back(std::move(*part));
            skip_blanks();
            if (peek() != '.')
                return parts;
            ++m_at;
        }
    }

    Result<std::string> read_simple_key()
    {
        char const c = peek();
        if (c == '"' || c == '\'') {
            std::size_t const start = m_at;
            if (auto skipped = skip_string(); !skipped)
                return std::unexpected(skipped.error());
            std::string_view const raw = m_text.substr(start + 1, m_at - start - 2);
            return c == '"' ? unescape(raw) : std::string(raw);
        }
        std::size_t const start = m_at;
        while (is_bare_key_character(peek()))
            ++m_at;
        if (m_at == start)
            return failure("expected a key");
        return std::string(m_text.substr(start, m_at - start));
    }

    // Skips a string of any of the four forms; m_at stands on its opening quote.
    Result<void> skip_string()
    {
        char const quote = peek();
        bool const triple = peek(1) == quote && peek(2) == quote;
        m_at += triple ? 3 : 1;
        while (!at_end()) {
            char const c = peek();
            if (c == '\\' && quote == '"') {
                m_at += 2;
                continue;
            }
            if (!triple && c == '\n')
                break;
            if (c == quote) {
                if (!triple) {
                    ++m_at;
                    return {};
                }
                if (peek(1) == quote && peek(2) == quote) {
                    m_at += 3;
                    // Up to two more quotes belong to the content ("""a"""" ends with a quote).
                    for (int extra = 0; extra < 2 && peek() == quote; ++extra)
                        ++m_at;
                    return {};
                }
            }
            ++m_at;
        }
        return failure("unterminated string");
    }

    // Skips one value: a string, or an array or inline table with everything nested in it
    // (strings, comments and line breaks included), or a bare scalar up to the end of the line.
    Result<void> skip_value()
    {
        char const c = peek();
        if (c == '"' || c == '\'')
            return skip_string();
        if (c != '[' && c != '{') {
            while (!at_end() && peek() != '\n' && peek() != '#')
                ++m_at;
            return {};
        }
        int depth = 0;
        while (!at_end()) {
            char const d = peek();
            if (d == '"' || d == '\'') {
                if (auto skipped = skip_string(); !skipped)
                    return skipped;
                continue;
            }
            if (d == '#') {
                while (!at_end() && peek() != '\n')
                    ++m_at;
                continue;
            }
            ++m_at;
            if (d == '[' || d == '{')
                ++depth;
            else if ((d == ']' || d == '}') && --depth == 0)
                return {};
        }
        return failure("unterminated array or inline table");
    }

    static bool is_bare_key_character(char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || c == '_' || c == '-';
    }

    static std::string unescape(std::string_view raw)
    {
        std::string out;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '\\' || i + 1 >= raw.size()) {
                out += raw[i];
                continue;
            }
            char const e = raw[++i];
            switch (e) {
            case 'b':
                out += '\b';
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'f':
                out += '\f';
                break;
            case 'r':
                out += '\r';
                break;
            case 'e':
                out += '\x1b';
                break;
            case 'u':
            case 'U': {
                std::size_t const digits = e == 'u' ? 4 : 8;
                char32_t code_point = 0;
                for (std::size_t k = 0; k < digits && i + 1 < raw.size(); ++k) {
                    char const h = raw[++i];
                    int const value = h >= '0' && h <= '9' ? h - '0'
                        : h >= 'a' && h <= 'f'             ? h - 'a' + 10
                        : h >= 'A' && h <= 'F'             ? h - 'A' + 10
                                                           : 0;
                    code_point = code_point * 16 + static_cast<char32_t>(value);
                }
                unicode::append_utf8(out, code_point);
                break;
            }
            default:
                out += e;
                break;
            }
        }
        return out;
    }

    std::string_view m_text;
    std::size_t m_at { 0 };
};

std::string render_key(std::string_view key)
{
    bool bare = !key.empty();
    for (char const c : key)
        bare = bare
            && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                || c == '_' || c == '-');
    return bare ? std::string(key) : quote_string(key);
}

// A planned change of the document: replace [begin, end) by `text`. Edits never overlap.
struct Edit {
    std::size_t begin;
    std::size_t end;
    std::string text;
};

std::string apply(std::string_view document, std::vector<Edit> edits)
{
    // An insertion at the position where a removal begins goes first.
    std::sort(edits.begin(), edits.end(), [](Edit const& a, Edit const& b) {
        return std::tie(a.begin, a.end) < std::tie(b.begin, b.end);
    });
    std::string out;
    std::size_t at = 0;
    for (auto const& edit : edits) {
        QV_VERIFY(edit.begin >= at && edit.end >= edit.begin);
        out.append(document.substr(at, edit.begin - at));
        out += edit.text;
        at = edit.end;
    }
    out.append(document.substr(at));
    return out;
}

// Where the table's statements stand in the document.
struct TableLayout {
    std::vector<Statement> statements;
    std::string_view newline { "\n" };
    std::optional<std::size_t> standard; // the [table] header
    std::vector<std::pair<std::size_t, std::size_t>>
        sections; // [first, last] statement of each header of the entry
    std::vector<std::size_t> root_pairs; // root `table = ...` and `table.x = ...` statements
    std::optional<std::size_t> first_header; // the first header of the document
};

Result<TableLayout> lay_out(std::string_view document, std::string_view table)
{
    TableLayout layout;
    auto statements = Scanner(document).statements();
    if (!statements)
        return std::unexpected(statements.error());
    layout.statements = std::move(*statements);
    if (document.find("\r\n") != std::string_view::npos)
        layout.newline = "\r\n";

    auto const& all = layout.statements;
    bool at_root = true;
    for (std::size_t index = 0; index < all.size(); ++index) {
        auto const& statement = all[index];
        bool const header = statement.kind == Statement::Kind::Header
            || statement.kind == Statement::Kind::ArrayHeader;
        if (header) {
            at_root = false;
            if (!layout.first_header)
                layout.first_header = index;
            if (statement.key.front() != table)
                continue;
            // The section runs to its last key/value pair; comments after it belong to what
            // follows.
            std::size_t last = index;
            for (std::size_t next = index + 1; next < all.size(); ++next) {
                auto const kind = all[next].kind;
                if (kind == Statement::Kind::Header || kind == Statement::Kind::ArrayHeader)
                    break;
                if (kind == Statement::Kind::KeyValue)
                    last = next;
            }
            if (statement.kind == Statement::Kind::Header && statement.key.size() == 1
                && !layout.standard)
                layout.standard = index;
            layout.sections.emplace_back(index, last);
        } else if (at_root && statement.kind == Statement::Kind::KeyValue
            && statement.key.front() == table) {
            layout.root_pairs.push_back(index);
        }
    }
    return layout;
}

std::string new_table_text(
    TableLayout const& layout, std::string_view table, std::string_view key, std::string_view value)
{
    std::string text = "[" + render_key(table) + "]";
    text += layout.newline;
    text += render_key(key) + " = " + quote_string(value);
    text += layout.newline;
    return text;
}

// Removes every part of the table's entry and puts `replacement` in its place: where the [table]
// section stood, else where its first section stood, else (for a root value) before the first
// header and the comment lines directly above it, else at the end.
std::string replace_entry(
    std::string_view document, TableLayout const& layout, std::string replacement)
{
    auto const& all = layout.statements;
    std::vector<Edit> edits;
    for (auto const index : layout.root_pairs)
        edits.push_back({ all[index].begin, all[index].end, {} });

    std::optional<std::size_t> place;
    if (layout.standard)
        place = *layout.standard;
    else if (!layout.sections.empty())
        place = layout.sections.front().first;

    for (auto const& [first, last] : layout.sections) {
        std::string text = first == place ? replacement : std::string();
        edits.push_back({ all[first].begin, all[last].end, std::move(text) });
    }
    if (place)
        return apply(document, std::move(edits));

    // An entry that stood among the root's keys moves to the front of the sections; a new one
    // goes to the end.
    if (!layout.root_pairs.empty() && layout.first_header) {
        std::size_t index = *layout.first_header;
        while (index > 0 && all[index - 1].kind == Statement::Kind::Comment)
            --index;
        std::string text = std::move(replacement);
        text += layout.newline;
        edits.push_back({ all[index].begin, all[index].begin, std::move(text) });
        return apply(document, std::move(edits));
    }

    std::string out = apply(document, std::move(edits));
    if (!out.empty() && out.back() != '\n')
        out += layout.newline;
    if (!out.empty())
        out += layout.newline;
    out += replacement;
    return out;
}

}

std::string quote_string(std::string_view text)
{
    std::string out;
    append_quoted(out, text, QuotedFormat::Toml);
    return out;
}

Result<std::string> replace_table(
    std::string_view document, std::string_view table, std::string_view key, std::string_view value)
{
    auto layout = lay_out(document, table);
    if (!layout)
        return std::unexpected(layout.error());
    return replace_entry(document, *layout, new_table_text(*layout, table, key, value));
}

Result<std::string> set_table_string(
    std::string_view document, std::string_view table, std::string_view key, std::string_view value)
{
    auto layout = lay_out(document, table);
    if (!layout)
        return std::unexpected(layout.error());
    auto const& all = layout->statements;
    std::string const assignment = render_key(key) + " = " + quote_string(value);

    // Sets the key among `candidates` (the statements that may define it: the section's pairs, or
    // the root's dotted pairs, whose key has `depth` parts before the name). A plain `key = value`
    // keeps its line up to the "=" and gets the new value, its old value and comment going; every
    // other definition below the key (dotted keys under it, [table.key] sections) is removed, so
    // the string becomes the key's only definition. A missing key is added after `last`.
    auto set_among = [&](std::vector<std::size_t> const& candidates, std::size_t depth,
                         Statement const& last, std::string line) {
        std::vector<Edit> edits;
        bool replaced = false;
        for (auto const index : candidates) {
            auto const& statement = all[index];
            if (statement.key.size() <= depth || statement.key[depth] != key)
                continue;
            if (!replaced && statement.key.size() == depth + 1) {
                std::string text(
                    document.substr(statement.begin, statement.after_equals - statement.begin));
                text += " " + quote_string(value);
                text += layout->newline;
                edits.push_back({ statement.begin, statement.end, std::move(text) });
                replaced = true;
            } else {
                edits.push_back({ statement.begin, statement.end, {} });
            }
        }
        for (auto const& [first, last_of_section] : layout->sections) {
            auto const& header = all[first].key;
            if (header.size() >= 2 && header[1] == key)
                edits.push_back({ all[first].begin, all[last_of_section].end, {} });
        }
        if (!replaced) {
            std::string text;
            if (last.end == document.size() && !document.empty() && document.back() != '\n')
                text += layout->newline;
            text += line;
            text += layout->newline;
            edits.push_back({ last.end, last.end, std::move(text) });
        }
        return apply(document, std::move(edits));
    };

    if (layout->standard) {
        auto const [first, last] = *std::find_if(layout->sections.begin(), layout->sections.end(),
            [&](auto const& section) { return section.first == *layout->standard; });
        std::vector<std::size_t> pairs;
        for (std::size_t index = first + 1; index <= last; ++index)
            if (all[index].kind == Statement::Kind::KeyValue)
                pairs.push_back(index);
        return set_among(pairs, 0, all[last], assignment);
    }

    // A table written as dotted keys at the root.
    bool const dotted = !layout->root_pairs.empty()
        && std::all_of(layout->root_pairs.begin(), layout->root_pairs.end(),
            [&](std::size_t index) { return all[index].key.size() > 1; });
    if (dotted)
        return set_among(layout->root_pairs, 1, all[layout->root_pairs.back()],
            render_key(table) + "." + assignment);

    // A table that exists only through its sub-tables ([table.sub]) gets its own header before
    // the first of them.
    bool const implicit = layout->root_pairs.empty() && !layout->sections.empty()
        && std::all_of(layout->sections.begin(), layout->sections.end(), [&](auto const& section) {
               return all[section.first].kind == Statement::Kind::Header;
           });
    if (implicit) {
        std::size_t const at = all[layout->sections.front().first].begin;
        std::vector<Edit> edits { { at, at,
            new_table_text(*layout, table, key, value) + std::string(layout->newline) } };
        for (auto const& [first, last] : layout->sections)
            if (all[first].key.size() >= 2 && all[first].key[1] == key)
                edits.push_back({ all[first].begin, all[last].end, {} });
        return apply(document, std::move(edits));
    }

    return replace_entry(document, *layout, new_table_text(*layout, table, key, value));
}

}
