// Tables, framed code blocks, rules and raw HTML, on the renderer state of render.cpp.

#include "markdown/ansi_text.hpp"
#include "markdown/copy_link.hpp"
#include "markdown/highlight.hpp"
#include "markdown/render.hpp"
#include "sys/unicode.hpp"

#include <algorithm>
#include <array>

namespace quorvex::markdown {

namespace {

// SGR 0 ends every attribute at once, not just the innermost, so each styled fragment built here
// restates its own style after a reset.
constexpr std::string_view reset = "\x1b[0m";
constexpr std::string_view dim = "\x1b[2m";
constexpr std::string_view dim_bar = "\x1b[2m\u2502\x1b[0m";

// Names are lower case because parse_html_tag lowers a tag's name before the lookup. A listed tag
// is taken out of the text, so one that neither inline_html nor convert_html_line handles, such as
// span, disappears while the text around it stays.
constexpr std::array<std::string_view, 42> tag_whitelist { "a", "b", "blockquote", "br", "center",
    "code", "del", "details", "div", "em", "h1", "h2", "h3", "h4", "h5", "h6", "hr", "i", "img",
    "ins", "kbd", "li", "ol", "p", "picture", "s", "samp", "source", "span", "strong", "sub",
    "summary", "sup", "table", "tbody", "td", "th", "thead", "tr", "tt", "u", "ul" };

// Takes a string rather than a char because the box-drawing characters are several bytes each in
// UTF-8.
std::string repeat(std::string_view piece, std::size_t count)
{
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

// The lines are views into `text`, which must outlive them. A final line feed adds no empty line:
// "a\n\nb\n" gives "a", "" and "b". A carriage return is dropped only directly before a line feed.
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto const end = text.find('\n');
        auto piece = text.substr(0, end);
        if (end != std::string_view::npos && piece.ends_with('\r'))
            piece.remove_suffix(1);
        lines.push_back(piece);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// An empty result means the tag carries no style. Synonyms share one code, so inline_html, which
// compares codes and not names, lets </strong> close <b>.
std::string_view style_of_tag(std::string_view name)
{
    if (name == "b" || name == "strong")
        return "\x1b[1m";
    if (name == "i" || name == "em")
        return "\x1b[3m";
    if (name == "s" || name == "del")
        return "\x1b[9m";
    if (name == "u" || name == "ins")
        return "\x1b[4m";
    if (name == "code" || name == "samp" || name == "kbd" || name == "tt")
        return "\x1b[36m";
    return {};
}

std::string image_text(std::optional<std::string> const& alt)
{
    if (!alt || alt->empty())
        return "[image]";
    return "[image: " + sanitize_text(*alt) + "]";
}

}

// Each column gets two extra dashes for the spaces around its cell text. Widths 3 and 5 give 1 + 5
// + 1 + 7 + 1 = 15 columns, the same as a table row with its three bars.
std::string draw_rule(std::vector<std::size_t> const& widths, std::string_view left,
                      std::string_view junction, std::string_view right)
{
    std::string line(dim);
    line += left;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        if (i > 0)
            line += junction;
        line += repeat("\u2500", widths[i] + 2);
    }
    line += right;
    line += reset;
    line += '\n';
    return line;
}

// For `<h2 id="x">` the name is "h2", the attributes are ` id="x"` and the length is 11, both
// angle brackets included, so a caller can skip the tag by adding the length to its position.
std::optional<HtmlTag> parse_html_tag(std::string_view text)
{
    if (!text.starts_with('<'))
        return std::nullopt;
    auto const close = text.find('>');
    if (close == std::string_view::npos)
        return std::nullopt;
    auto inner = text.substr(1, close - 1);
    HtmlTag tag;
    if (inner.starts_with('/')) {
        tag.closing = true;
        inner.remove_prefix(1);
    }
    std::size_t n = 0;
    // The cast keeps std::isalnum defined for bytes that are negative as char, and the 0x80 test
    // keeps the name ASCII whatever the locale says.
    while (n < inner.size() && std::isalnum(static_cast<unsigned char>(inner[n])) && static_cast<unsigned char>(inner[n]) < 0x80)
        ++n;
    if (n == 0)
        return std::nullopt;
    for (char c : inner.substr(0, n))
        tag.name += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (std::find(tag_whitelist.begin(), tag_whitelist.end(), tag.name) == tag_whitelist.end())
        return std::nullopt;
    // The name must end at a space, a slash or the closing bracket: `<br/>` passes, while `<b-x>`
    // is not mistaken for `<b>`.
    if (n < inner.size() && !sys::unicode::is_ascii_space(inner[n]) && inner[n] != '/')
        return std::nullopt;
    tag.attributes = std::string(inner.substr(n));
    tag.length = close + 1;
    return tag;
}

// An unquoted or unterminated value counts as absent. The value ends at the same kind of quote
// that opened it, so an apostrophe inside double quotes is kept.
std::optional<std::string> html_attribute(std::string_view attributes, std::string_view name)
{
    auto const key = std::string(name) + "=";
    auto const at = attributes.find(key);
    if (at == std::string_view::npos)
        return std::nullopt;
    auto rest = attributes.substr(at + key.size());
    if (rest.empty() || (rest[0] != '"' && rest[0] != '\''))
        return std::nullopt;
    auto const end = rest.find(rest[0], 1);
    if (end == std::string_view::npos)
        return std::nullopt;
    return std::string(rest.substr(1, end - 1));
}

// The paragraph is flushed first so that text still pending comes out above the rule, which is
// capped at 40 columns on wide terminals.
void render_rule(MarkdownRenderer& r)
{
    r.flush_paragraph();
    auto const n = std::min<std::size_t>(r.free_width(), 40);
    r.emit_line(std::string(dim) + repeat("\u2500", n) + std::string(reset));
    r.blank_pending = true;
}

void end_table(MarkdownRenderer& r)
{
    auto table = std::move(r.table);
    // Moving from an optional leaves it engaged, so without the reset the renderer would still
    // appear to be inside a table.
    r.table.reset();
    if (!table) {
        r.blank_pending = true;
        return;
    }
    auto const columns = table->alignments.size();
    auto const free = r.free_width();
    // The frame costs two spaces and a bar per column plus the leading bar: with 80 columns free
    // and three table columns, 80 - 10 = 70 remain for text. The comparison guards the unsigned
    // subtraction.
    std::size_t const avail = free > 3 * columns + 1 ? free - (3 * columns + 1) : 0;
    // Short rows gain empty cells and long ones are cut, so the loops below can index every row by
    // column.
    for (auto& row : table->rows)
        row.resize(columns);

    std::string text;
    // Below an average of three text columns per cell the frame is given up and each row becomes
    // one line with bars between its cells. Two columns need 13 free: 13 - 7 = 6 is framed, 12 - 7
    // = 5 is not.
    if (avail < 3 * columns) {
        for (auto const& row : table->rows) {
            std::string line;
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (i > 0)
                    line += " " + std::string(dim_bar) + " ";
                line += row[i];
            }
            text += line + "\n";
        }
        r.emit_lines(text);
        r.blank_pending = true;
        return;
    }

    // Starting at 1 keeps a column whose cells are all empty from having no width.
    std::vector<std::size_t> widths(columns, 1);
    for (auto const& row : table->rows)
        for (std::size_t i = 0; i < columns; ++i)
            widths[i] = std::max(widths[i], display_width(row[i]));
    std::size_t sum = 0;
    for (auto w : widths)
        sum += w;
    // Narrowing takes one column at a time from the widest, the last one on a tie, so narrow
    // columns keep their size: 30 and 10 with 30 available become 20 and 10. As `avail` is at
    // least three per column, the widest is above 3 whenever this runs, and no column is shrunk
    // below 3.
    while (sum > avail) {
        std::size_t widest = 0;
        for (std::size_t i = 0; i < columns; ++i)
            if (widths[i] >= widths[widest])
                widest = i;
        --widths[widest];
        --sum;
    }

    text += draw_rule(widths, "\u250c", "\u252c", "\u2510");
    for (std::size_t row_index = 0; row_index < table->rows.size(); ++row_index) {
        // The separator is drawn only once a second row exists, so a table with just a header has
        // none.
        if (row_index == 1)
            text += draw_rule(widths, "\u251c", "\u253c", "\u2524");
        auto const& row = table->rows[row_index];
        std::vector<std::vector<std::string>> cells;
        std::size_t height = 1;
        for (std::size_t i = 0; i < columns; ++i) {
            // Cells wrap separately, and the tallest sets how many lines the row takes; shorter
            // cells are filled with blanks below their text.
            cells.push_back(wrap_ansi(row[i], widths[i], WrapMode::Words));
            height = std::max(height, cells.back().size());
        }
        std::string_view const style = row_index == 0 ? "\x1b[1m" : "";
        for (std::size_t line = 0; line < height; ++line) {
            text += dim_bar;
            for (std::size_t i = 0; i < columns; ++i) {
                std::string_view const cell = line < cells[i].size() ? std::string_view(cells[i][line]) : std::string_view();
                auto const w = display_width(cell);
                // The gap is 0 when a wrapped line is wider than its column, as the unsigned
                // subtraction would otherwise wrap round. A centred cell with a gap of 5 gets 2
                // spaces on the left and 3 on the right.
                auto const gap = w < widths[i] ? widths[i] - w : 0;
                std::size_t left = 0;
                if (table->alignments[i] == Alignment::Center)
                    left = gap / 2;
                else if (table->alignments[i] == Alignment::Right)
                    left = gap;
                text += ' ';
                text.append(left, ' ');
                // The header's bold is set again on each line because the reset after the cell
                // ends it. That reset also keeps a style left open in the cell from running into
                // the padding and the bar.
                text += style;
                text += cell;
                text += reset;
                text.append(gap - left, ' ');
                text += ' ';
                text += dim_bar;
            }
            text += '\n';
        }
    }
    text += draw_rule(widths, "\u2514", "\u2534", "\u2518");
    r.emit_lines(text);
    r.blank_pending = true;
}

void end_code_block(MarkdownRenderer& r)
{
    auto block = std::move(r.code_block);
    // As with the table, the moved-from optional must be emptied explicitly, or the block would
    // still count as open.
    r.code_block.reset();
    if (!block) {
        r.blank_pending = true;
        return;
    }
    auto const& [info, code] = *block;
    std::vector<std::string> lines;
    for (auto line : split_lines(code))
        lines.push_back(sanitize_text(line));
    // The index is read before this block's source is appended at the end, so it is the position
    // that source will take and the one the copy link names.
    auto const n = r.code_blocks.size();
    auto info_view = sys::unicode::trim_ascii(info);
    // Only the first word of the info string labels the frame ("cpp title=x" shows "cpp"), while
    // highlight_code receives the whole string.
    auto const token = info_view.substr(0, std::min(info_view.size(), std::size_t(std::find_if(info_view.begin(), info_view.end(), sys::unicode::is_ascii_space) - info_view.begin())));

    std::optional<std::vector<std::string>> highlighted;
    // The document's deadline is tested only before a block starts; the time spent within one
    // block is governed by the limit passed along. Without a result the plain lines are shown.
    if (r.highlight && std::chrono::steady_clock::now() < r.highlight_deadline)
        highlighted = highlight_code(info, lines, r.highlight_block_limit);
    auto const& shown = highlighted ? *highlighted : lines;
    auto const free = r.free_width();
    // Four columns go to a bar and a space on each side; at least one is kept for code.
    auto const row_width = free > 4 ? free - 4 : 1;
    std::vector<std::string> rows;
    for (auto const& line : shown)
        for (auto& row : wrap_ansi(line, row_width, WrapMode::Columns))
            rows.push_back(std::move(row));

    std::string const label = token.empty() ? std::string() : " " + sanitize_text(token) + " ";
    // The 8 is the width of the copy link's text, spaces included. For "cpp" the label is 5 wide,
    // so `hw` is 13; with a longest row of 20, `inner` is 20 and `fill` 7. The top line is then 2
    // + 5 + 7 + 8 + 2 = 24, matching the body rows at `inner` + 4.
    auto const hw = display_width(label) + 8;
    std::size_t cw = 0;
    for (auto const& row : rows)
        cw = std::max(cw, display_width(row));
    auto const inner = std::min(std::max(hw, cw), row_width);
    auto const fill = inner > hw ? inner - hw : 0;

    std::string text;
    text += "\x1b[2m\u256d\u2500\x1b[0m";
    text += label;
    text += dim;
    text += repeat("\u2500", fill);
    text += reset;
    text += "\x1b]8;;" + copy_link_uri(n) + "\x1b\\ \u29c9 copy \x1b]8;;\x1b\\";
    text += "\x1b[2m\u2500\u256e\x1b[0m\n";
    for (auto const& row : rows) {
        text += dim_bar;
        text += ' ';
        text += row;
        auto const w = display_width(row);
        text.append(inner > w ? inner - w : 0, ' ');
        text += ' ';
        text += dim_bar;
        text += '\n';
    }
    text += "\x1b[2m\u2570" + repeat("\u2500", inner + 2) + "\u256f\x1b[0m\n";

    // The copied text is joined from the sanitized lines, not from `rows`, so it holds neither the
    // colours nor the breaks that wrapping added. It has no final line feed.
    std::string source;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            source += '\n';
        source += lines[i];
    }
    r.code_blocks.push_back(std::move(source));
    r.emit_lines(text);
    r.blank_pending = true;
}

void inline_html(MarkdownRenderer& r, std::string_view fragment)
{
    if (fragment.starts_with("<!--"))
        return;
    auto tag = parse_html_tag(fragment);
    // A tag that is not on the whitelist is shown literally, after sanitizing.
    if (!tag) {
        r.pending += sanitize_text(fragment);
        return;
    }
    if (auto const style = style_of_tag(tag->name); !style.empty()) {
        if (!tag->closing)
            r.push_style(style);
        else if (!r.styles.empty() && r.styles.back() == style)
            r.pop_style();
        return;
    }
    if (tag->name == "a") {
        // An anchor without href still opens a link, with an empty target, so its closing tag has
        // an entry to close instead of ending an outer link.
        if (!tag->closing)
            r.open_link(html_attribute(tag->attributes, "href").value_or(""));
        else if (!r.links.empty())
            r.close_link();
    } else if (tag->name == "br") {
        r.pending += '\n';
    } else if (tag->name == "img") {
        r.write_italic(image_text(html_attribute(tag->attributes, "alt")));
    }
}

namespace {

// Heading, list, quote and rule markers work only at the start of a markdown line, so
// convert_html_line writes them only while this holds. Leading spaces do not matter, as
// end_html_block strips them.
bool blank_so_far(std::string const& line)
{
    return sys::unicode::trim_ascii(line).empty();
}

// Converts one line of an HTML block to markdown; `centered` is set when a centering tag opens.
std::string convert_html_line(MarkdownRenderer& r, std::string_view line, bool& centered)
{
    // Comment, centring and link state live on the renderer because a tag may open on one line of
    // the block and close on a later one; only the backtick state starts afresh with each line.
    std::string out;
    bool code_span = false;
    std::size_t i = 0;
    while (i < line.size()) {
        if (r.in_html_comment) {
            auto const end = line.find("-->", i);
            // A comment still open at the end of the line hides the rest of it, and the flag
            // carries on into the next line. When it closes, scanning resumes right after it:
            // "a<!--x-->b" gives "ab".
            if (end == std::string_view::npos)
                return out;
            r.in_html_comment = false;
            i = end + 3;
            continue;
        }
        char const c = line[i];
        if (c == '`') {
            code_span = !code_span;
            out += c;
            ++i;
            continue;
        }
        // Between backticks, tags and comment openers are copied as they are, so code that
        // mentions HTML is not converted.
        if (code_span) {
            out += c;
            ++i;
            continue;
        }
        if (line.substr(i).starts_with("<!--")) {
            r.in_html_comment = true;
            i += 4;
            continue;
        }
        if (c != '<') {
            out += c;
            ++i;
            continue;
        }
        auto tag = parse_html_tag(line.substr(i));
        if (!tag) {
            out += c;
            ++i;
            continue;
        }
        i += tag->length;
        auto const& name = tag->name;
        if (!tag->closing) {
            if (name == "center" || html_attribute(tag->attributes, "align") == "center") {
                r.center_tag = name;
                centered = true;
            }
        } else if (r.center_tag == name) {
            r.center_tag.reset();
        }
        if (name == "a") {
            if (!tag->closing) {
                // The target waits on the renderer until the closing tag, since markdown puts it
                // after the text. Without href no "[" is written and the stored target is cleared,
                // so </a> adds no stray bracket.
                if (auto href = html_attribute(tag->attributes, "href")) {
                    out += "[";
                    r.html_link = std::move(*href);
                } else {
                    r.html_link.reset();
                }
            } else {
                if (r.html_link)
                    out += "](" + *r.html_link + ")";
                r.html_link.reset();
            }
        } else if (name == "b" || name == "strong") {
            out += "**";
        } else if (name == "i" || name == "em") {
            out += "*";
        } else if (name == "s" || name == "del") {
            out += "~~";
        } else if (name == "code" || name == "samp" || name == "kbd" || name == "tt") {
            out += "`";
        } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
            if (!tag->closing && blank_so_far(out))
                out += std::string(std::size_t(name[1] - '0'), '#') + " ";
        } else if (name == "li") {
            if (!tag->closing && blank_so_far(out))
                out += "- ";
        } else if (name == "hr") {
            if (blank_so_far(out))
                out += "---";
        } else if (name == "br") {
            // Two spaces before a line feed are a hard line break in markdown, so the break
            // survives the second parse.
            out += "  \n";
        } else if (name == "img") {
            if (!tag->closing)
                out += "![" + html_attribute(tag->attributes, "alt").value_or("") + "](" + html_attribute(tag->attributes, "src").value_or("") + ")";
        } else if (name == "blockquote") {
            if (!tag->closing && blank_so_far(out))
                out += "> ";
        } else if (name == "summary") {
            out += tag->closing ? "**" : "**\u25b8 ";
        }
    }
    return out;
}

}

void end_html_block(MarkdownRenderer& r, bool nested)
{
    auto html = std::move(r.html_block);
    // The member must be empty before render_events runs below, because the nested run works on
    // this same renderer and may gather HTML blocks of its own.
    r.html_block.clear();
    // HTML inside already converted markdown is printed as text, which limits the conversion to
    // one level.
    if (nested) {
        r.pending += sanitize_text(sys::unicode::trim_ascii(html));
        r.flush_paragraph();
        r.blank_pending = true;
        return;
    }
    std::vector<std::pair<bool, std::string>> groups;
    for (auto line : split_lines(html)) {
        // A line starts out centred if a centring tag is still open from earlier lines, and
        // convert_html_line only ever raises the flag. The line holding the closing tag therefore
        // still counts as centred.
        bool centered = r.center_tag.has_value();
        auto converted = convert_html_line(r, line, centered);
        // The loop below ends each piece with a line feed itself, so one left by a final <br> is
        // removed; the two spaces before it stay.
        if (converted.ends_with('\n'))
            converted.pop_back();
        std::string markdown;
        for (auto piece : split_lines(converted)) {
            // Indentation from the HTML source is removed, since four leading spaces would turn
            // the text into an indented code block.
            while (!piece.empty() && sys::unicode::is_ascii_space(piece.front()))
                piece.remove_prefix(1);
            markdown += piece;
            markdown += '\n';
        }
        // A line that converts to nothing, such as a lone <div>, becomes a blank line and so
        // separates the paragraphs around it.
        if (markdown.empty())
            markdown = "\n";
        // Centring applies to a whole run, so neighbouring lines with the same setting are
        // gathered: off, on, on, off makes three groups, rendered in order.
        if (groups.empty() || groups.back().first != centered)
            groups.emplace_back(centered, std::string());
        groups.back().second += markdown;
    }
    for (auto& [centered, text] : groups) {
        r.center_override = centered ? CenterOverride::On : CenterOverride::Off;
        render_events(r, text, true);
    }
    r.blank_pending = true;
    // The override must be lifted here, or the blocks after this one would keep the last group's
    // setting.
    r.center_override = CenterOverride::Unset;
}

}
