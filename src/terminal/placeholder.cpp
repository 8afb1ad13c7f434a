#include "terminal/placeholder.hpp"

#include "terminal/placeholder_diacritics.hpp"
#include "vt/terminal.hpp"

#include <algorithm>

namespace quorvex::terminal::graphics {

namespace {

// U+10EEEE in UTF-8.
constexpr std::string_view placeholder_utf8 = "\xf4\x8e\xbb\xae";

std::optional<std::uint32_t> low_bits(vt::Color color)
{
    if (color.is_rgb()) {
        auto const rgb = color.as_rgb();
        return (std::uint32_t { rgb.r } << 16) | (std::uint32_t { rgb.g } << 8) | rgb.b;
    }
    if (color.is_indexed())
        return color.as_indexed();
    return std::nullopt;
}

vt::Color color_of(std::uint32_t value)
{
    return vt::Color::rgb({ static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                            static_cast<std::uint8_t>(value) });
}

// Decodes one UTF-8 character at `at`; advances `at`. Malformed bytes come back one at a time as
// themselves, which is all the stripping needs: they are kept.
char32_t next_character(std::string_view text, std::size_t& at, std::size_t& length)
{
    auto const lead = static_cast<unsigned char>(text[at]);
    length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    if (at + length > text.size())
        length = 1;
    char32_t value = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
        auto const next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xc0) != 0x80) {
            length = 1;
            value = lead;
            break;
        }
        value = (value << 6) | (next & 0x3f);
    }
    at += length;
    return value;
}

}

std::optional<std::uint16_t> diacritic_index(char32_t mark)
{
    auto const found = std::lower_bound(placeholder_diacritics.begin(), placeholder_diacritics.end(), mark);
    if (found == placeholder_diacritics.end() || *found != mark)
        return std::nullopt;
    return static_cast<std::uint16_t>(found - placeholder_diacritics.begin());
}

char32_t diacritic(std::uint16_t index)
{
    return placeholder_diacritics[std::min<std::size_t>(index, placeholder_diacritics.size() - 1)];
}

void place_image(GraphicsState& state, vt::Terminal& terminal, std::uint32_t image_id,
                 std::uint32_t requested_placement, ImagePlacement const& placement, bool move_cursor,
                 GraphicsOutput& output)
{
    auto found = state.images.find(image_id);
    // A placement like one the image already has draws every cell exactly as that one does, so
    // it takes that one's id: a program that puts the same picture again and again (a progress
    // display, or a flood) adds cells but no placement.
    std::optional<std::uint32_t> same_as;
    if (found != state.images.end() && requested_placement == 0) {
        auto& list = found->second.placements;
        auto const same = std::find_if(list.rbegin(), list.rend(), [&](PlacementRef const& ref) {
            return ref.requested == 0 && ref.placement == placement;
        });
        if (same != list.rend()) {
            same_as = same->id;
            // Now the newest: the caps drop placements oldest first, and this one's cells are new.
            same->serial = ++state.serial_counter;
            state.placement_order.emplace_back(image_id, same->serial);
            state.trim_placement_order(output);
        }
    }
    auto const automatic = same_as ? *same_as : state.next_placement_id();
    if (found != state.images.end() && !same_as) {
        auto& list = found->second.placements;
        if (requested_placement != 0) {
            auto const same = std::find_if(list.begin(), list.end(),
                                           [&](PlacementRef const& ref) { return ref.requested == requested_placement; });
            if (same != list.end()) {
                output.events.emplace_back(graphics_event::PlacementRemoved { image_id, 1, same->id });
                *same = list.back();
                list.pop_back();
            }
        }
        state.add_placement(found->second, image_id, requested_placement, automatic, output, placement);
    }
    if (!same_as)
        output.events.emplace_back(graphics_event::Placed { image_id, automatic, placement });

    // The cells overwrite what is there: insert mode would shift the text right instead.
    bool const insert = terminal.has_mode(vt::Mode::Insert);
    if (insert)
        terminal.set_mode(4, false, false);
    auto const saved = terminal.cursor();
    auto const screen_columns = terminal.columns();
    auto const screen_lines = static_cast<std::int32_t>(terminal.screen_lines());

    vt::Point start = saved.point;
    if (move_cursor && saved.input_needs_wrap) {
        terminal.linefeed();
        start = { terminal.cursor().point.line, vt::Column { 0 } };
    }
    vt::Pen pen;
    pen.fg = color_of(image_id & 0xffffff);
    pen.underline_color = color_of(automatic);
    terminal.set_pen(pen);

    // At most one screen of rows: a taller picture would write rows that scroll away as it is
    // placed, a screenful of cells per line of the screen for a few bytes of command. Its rows
    // past the screen's height are left out, so the command costs no more than the screen it
    // covers, as a repeat or an insertion of lines does.
    std::uint32_t const rows = static_cast<std::uint32_t>(
        std::min<std::uint64_t>({ placement.rows, max_placeholder_cells, static_cast<std::uint64_t>(screen_lines) }));
    std::uint32_t const columns = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        { placement.columns, screen_columns - std::min<std::uint64_t>(start.column.value, screen_columns),
          max_placeholder_cells }));
    // Each cell's marks: its row's diacritic, its column's, and the image id's high byte when it
    // has one. Only the row's changes from one row to the next.
    std::vector<std::u32string> marks(columns);
    for (std::uint32_t c = 0; c < columns; ++c) {
        marks[c] = { diacritic(0), diacritic(static_cast<std::uint16_t>(c)) };
        if (image_id >= (1u << 24))
            marks[c].push_back(diacritic(static_cast<std::uint16_t>(image_id >> 24)));
    }
    for (std::uint32_t r = 0; r < rows; ++r) {
        vt::Line line = start.line;
        if (r > 0) {
            if (move_cursor) {
                terminal.linefeed();
                line = terminal.cursor().point.line;
            } else {
                auto const wanted = static_cast<std::int64_t>(start.line.value) + r;
                if (wanted >= screen_lines)
                    break;
                line = vt::Line { static_cast<std::int32_t>(wanted) };
            }
        }
        terminal.set_cursor_exact({ line, start.column }, false);
        // One write for the row: its cells differ only in the marks naming their column.
        for (auto& cell : marks)
            cell[0] = diacritic(static_cast<std::uint16_t>(r));
        terminal.input_marked(placeholder_character, std::span<std::u32string const>(marks.data(), columns));
    }

    terminal.set_pen(saved.pen);
    if (!move_cursor)
        terminal.set_cursor_exact(saved.point, saved.input_needs_wrap);
    if (insert)
        terminal.set_mode(4, false, true);
}

std::optional<PlaceholderCell> decode_placeholder_cell(char32_t character, std::u32string_view marks,
                                                       vt::Color foreground, std::optional<vt::Color> underline,
                                                       std::optional<PlaceholderCell> const& left)
{
    if (character != placeholder_character)
        return std::nullopt;
    auto const low = low_bits(foreground);
    if (!low)
        return std::nullopt;
    std::uint32_t const placement = underline ? low_bits(*underline).value_or(0) : 0;
    auto mark = [&](std::size_t index) -> std::optional<std::uint16_t> {
        return index < marks.size() ? diacritic_index(marks[index]) : std::nullopt;
    };
    auto const own_row = mark(0);
    auto const own_column = mark(1);
    auto const own_high = mark(2);

    PlaceholderCell cell { 0, placement, own_row.value_or(0), own_column.value_or(0) };
    std::uint32_t high = own_high.value_or(0);
    if (left && (left->image_id & 0xffffff) == *low && left->placement_id == placement) {
        cell.row = own_row.value_or(left->row);
        if (cell.row == left->row) {
            cell.column = own_column.value_or(static_cast<std::uint16_t>(left->column + 1));
            if (!own_high && (!own_column || *own_column == left->column + 1))
                high = left->image_id >> 24;
        } else {
            cell.column = own_column.value_or(0);
        }
    }
    cell.image_id = *low | ((high & 0xff) << 24);
    return cell;
}

std::vector<std::optional<PlaceholderRef>> read_placeholder_row(vt::Terminal const& terminal, std::int32_t line)
{
    auto const& row = terminal.grid()[vt::Line { line }];
    std::vector<std::optional<PlaceholderRef>> result(row.size());
    std::optional<PlaceholderCell> left;
    for (std::size_t c = 0; c < row.size(); ++c) {
        // Only placeholder cells name a picture, and a cell of anything else ends the run: the
        // character alone says so, before the colours and marks are looked up. A delete reads
        // the whole screen, mostly text.
        if (row[vt::Column { c }].character() != placeholder_character) {
            left.reset();
            continue;
        }
        auto const view = row.view(vt::Column { c });
        left = decode_placeholder_cell(view.character, view.zerowidth(), view.fg, view.underline_color(), left);
        if (left)
            result[c] = PlaceholderRef { left->image_id,
                                         left->placement_id ? std::optional(left->placement_id) : std::nullopt };
    }
    return result;
}

void collect_placeholder_cells(std::set<PlaceholderRef>& set, std::vector<std::optional<PlaceholderRef>> const& row)
{
    for (auto const& entry : row)
        if (entry)
            set.insert(*entry);
}

std::string strip_placeholders(std::string text)
{
    if (text.find(placeholder_utf8) == std::string::npos)
        return text;
    std::string out;
    out.reserve(text.size());
    bool in_run = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t const begin = at;
        std::size_t length = 0;
        char32_t const character = next_character(text, at, length);
        if (character == placeholder_character) {
            in_run = true;
            continue;
        }
        if (in_run && diacritic_index(character))
            continue;
        in_run = false;
        out.append(text, begin, length);
    }
    return out;
}

}
