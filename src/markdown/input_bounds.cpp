#include "markdown/input_bounds.hpp"

#include <algorithm>
#include <utility>

namespace quorvex::markdown {

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t';
}

bool is_blank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), is_space);
}

bool closes_fence(std::string_view line, std::pair<char, std::size_t> fence)
{
    auto const closing = fence_of(line);
    if (!closing || closing->first != fence.first || closing->second < fence.second)
        return false;
    return is_blank(line.substr(line.find(fence.first) + closing->second));
}

// The length of the block-quote or list marker at `at`, or 0 when none starts there.
std::size_t marker_length(std::string_view line, std::size_t at)
{
    auto const ends_marker = [&](std::size_t end) { return end == line.size() || is_space(line[end]); };
    char const c = line[at];
    if (c == '>')
        return 1;
    if (c == '-' || c == '+' || c == '*')
        return ends_marker(at + 1) ? 1 : 0;
    auto end = at;
    while (end < line.size() && end - at < 9 && line[end] >= '0' && line[end] <= '9')
        ++end;
    if (end == at || end == line.size() || (line[end] != '.' && line[end] != ')') || !ends_marker(end + 1))
        return 0;
    return end + 1 - at;
}

// "- - - -" or "* * *": a rule, which a long run of list markers may also be.
bool is_thematic_break(std::string_view text)
{
    auto const c = text.front();
    return (c == '-' || c == '*' || c == '_')
        && std::all_of(text.begin(), text.end(), [c](char x) { return x == c || is_space(x); });
}

// Cells of a table row as GFM counts them: pipes not escaped, less a leading and a trailing one.
std::size_t cell_count(std::string_view row)
{
    auto const first = row.find_first_not_of(" \t");
    auto const last = row.find_last_not_of(" \t");
    if (first == std::string_view::npos)
        return 0;
    row = row.substr(first, last + 1 - first);
    std::size_t pipes = 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (row[i] == '\\')
            ++i;
        else if (row[i] == '|')
            ++pipes;
    }
    std::size_t cells = pipes + 1;
    if (row.front() == '|')
        --cells;
    if (row.size() > 1 && row.back() == '|' && row[row.size() - 2] != '\\')
        --cells;
    return cells;
}

// Escapes each pipe of `row` (at `offset` in the document) after the one that starts cell
// `max_table_cells` + 1; the row keeps that many cells and more, and cmark-gfm drops the cells
// past a table's width alike.
template<typename Copy>
void escape_excess_pipes(Copy& copy, std::string_view row, std::size_t offset)
{
    auto i = row.find_first_not_of(" \t");
    if (row[i] == '|')
        ++i;
    std::size_t separators = 0;
    for (; i < row.size(); ++i) {
        if (row[i] == '\\')
            ++i;
        else if (row[i] == '|' && ++separators > max_table_cells)
            copy.escape_at(offset + i);
    }
}

bool is_delimiter_row(std::string_view row)
{
    return row.find('|') != std::string_view::npos && row.find('-') != std::string_view::npos
        && row.find_first_not_of("|:- \t") == std::string_view::npos;
}

// Copies the document up to each escape; nothing is copied until the first one.
class EscapedCopy {
public:
    explicit EscapedCopy(std::string_view document)
        : m_document(document)
    {
    }

    // A backslash goes before the byte at `position`.
    void escape_at(std::size_t position)
    {
        if (m_text.empty())
            m_text.reserve(m_document.size() + m_document.size() / 16);
        m_text.append(m_document.substr(m_copied, position - m_copied));
        m_text += '\\';
        m_copied = position;
        m_changed = true;
    }

    std::optional<std::string> finish() &&
    {
        if (!m_changed)
            return std::nullopt;
        m_text.append(m_document.substr(m_copied));
        return std::move(m_text);
    }

private:
    std::string_view m_document;
    std::string m_text;
    std::size_t m_copied { 0 };
    bool m_changed { false };
};

}

std::optional<std::pair<char, std::size_t>> fence_of(std::string_view line)
{
    std::size_t indent = 0;
    while (indent < line.size() && indent < 4 && line[indent] == ' ')
        ++indent;
    if (indent > 3 || indent >= line.size() || (line[indent] != '`' && line[indent] != '~'))
        return std::nullopt;
    auto const c = line[indent];
    std::size_t n = 0;
    while (indent + n < line.size() && line[indent + n] == c)
        ++n;
    if (n < 3)
        return std::nullopt;
    return std::pair(c, n);
}

std::optional<std::string> bound_document(std::string_view document)
{
    EscapedCopy copy(document);
    std::optional<std::pair<char, std::size_t>> fence;
    std::size_t openers = 0;
    std::size_t previous_cells = 0;
    bool in_table = false;
    auto end_paragraph = [&] {
        openers = 0;
        previous_cells = 0;
        in_table = false;
    };

    std::size_t lookahead_end = 0;
    std::size_t lookahead_end_line = 0;
    std::size_t line_number = 0;

    std::size_t start = 0;
    for (; start < document.size(); ++line_number) {
        // cmark-gfm ends a line at a line feed, a carriage return, or both together.
        auto end = document.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = document.size();
        auto const line = document.substr(start, end - start);
        auto const next = end + (document.substr(end, 2) == "\r\n" ? 2 : 1);

        if (fence) {
            if (closes_fence(line, *fence))
                fence.reset();
            start = next;
            continue;
        }
        if ((fence = fence_of(line))) {
            end_paragraph();
            start = next;
            continue;
        }

        std::size_t content = 0;
        std::size_t depth = 0;
        for (;;) {
            auto at = content;
            while (at < line.size() && is_space(line[at]))
                ++at;
            auto const length = at < line.size() ? marker_length(line, at) : 0;
            if (length == 0)
                break;
            if (depth == max_container_depth) {
                // An ordered marker is escaped at its "." or ")": a backslash before a digit
                // would stay in the text.
                if (!is_thematic_break(line.substr(at)))
                    copy.escape_at(start + at + (length > 1 ? length - 1 : 0));
                content = at;
                break;
            }
            ++depth;
            content = at + length;
        }
        auto const text = line.substr(content);
        if (is_blank(text)) {
            end_paragraph();
            start = next;
            continue;
        }

        // Each table row is parsed on its own, so openers are counted per row once a delimiter
        // row under a header of as many cells has made the paragraph a table.
        auto const cells = text.find('|') == std::string_view::npos ? 1 : cell_count(text);
        if (cells > max_table_cells)
            escape_excess_pipes(copy, text, start + content);
        if (!in_table && previous_cells > 0 && cells <= max_table_cells && is_delimiter_row(text)
            && cells == previous_cells) {
            // The rows that may follow run to the next blank line; each is padded to the
            // header's width. Found once per run of lines, so the scan stays linear.
            if (next >= lookahead_end) {
                lookahead_end = next;
                lookahead_end_line = line_number + 1;
                while (lookahead_end < document.size()) {
                    auto row_end = document.find_first_of("\r\n", lookahead_end);
                    if (row_end == std::string_view::npos)
                        row_end = document.size();
                    if (is_blank(document.substr(lookahead_end, row_end - lookahead_end)))
                        break;
                    lookahead_end = row_end + (document.substr(row_end, 2) == "\r\n" ? 2 : 1);
                    ++lookahead_end_line;
                }
            }
            auto const rows = lookahead_end_line - (line_number + 1);
            auto const bytes = std::min(lookahead_end, document.size()) - std::min(next, document.size());
            if (cells * rows > std::max(min_table_cell_budget, bytes))
                copy.escape_at(start + content + text.find('-'));
            else
                in_table = true;
        }
        previous_cells = std::min(cells, max_table_cells + 1);
        if (in_table)
            openers = 0;

        for (auto i = text.find_first_of("\\!"); i != std::string_view::npos && i + 1 < text.size();
             i = text.find_first_of("\\!", i + 1)) {
            if (text[i] == '\\') {
                ++i;
            } else if (text[i + 1] == '[') {
                if (++openers > max_image_openers)
                    copy.escape_at(start + content + i + 1);
                ++i;
            }
        }
        start = next;
    }
    return std::move(copy).finish();
}

}
