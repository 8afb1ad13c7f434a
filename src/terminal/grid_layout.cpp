#include "terminal/grid_layout.hpp"

#include "sys/unicode.hpp"
#include "sys/word_hasher.hpp"
#include "ui/text_system.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace quorvex::terminal::element {

namespace {

using vt::CellFlags;


std::uint64_t pack(Rgba8 c)
{
    return std::uint64_t { c.r } | std::uint64_t { c.g } << 8 | std::uint64_t { c.b } << 16
        | std::uint64_t { c.a } << 24;
}

bool is_blank_character(char32_t c) { return c < 0x21 || c == 0x7f; }

constexpr CellFlags trim_stoppers = CellFlags::Inverse | CellFlags::AllUnderlines | CellFlags::Strikeout;
constexpr CellFlags drawn_underlines = CellFlags::AllUnderlines;

// The style SGR 4 chose; the styled forms win over a plain underline set beside them.
UnderlineKind underline_kind(CellFlags flags)
{
    if (vt::has(flags, CellFlags::Undercurl))
        return UnderlineKind::Curly;
    if (vt::has(flags, CellFlags::DoubleUnderline))
        return UnderlineKind::Double;
    if (vt::has(flags, CellFlags::DottedUnderline))
        return UnderlineKind::Dotted;
    if (vt::has(flags, CellFlags::DashedUnderline))
        return UnderlineKind::Dashed;
    return UnderlineKind::Single;
}


bool is_spacer(LayoutCell const& cell) { return vt::has(cell.flags, CellFlags::WideCharSpacer); }

// A few slots of remembered conversions, picked by hash: a row has few distinct colours, often
// interleaved, so each is converted once per row however the cells alternate.
template<typename Key, typename Value>
class ConversionCache {
public:
    template<typename Convert>
    Value const& get(Key const& key, std::uint64_t hash, Convert&& convert)
    {
        auto const slot = static_cast<std::size_t>((hash * 0x9e3779b97f4a7c15ull) >> 59);
        auto& entry = m_entries[slot];
        if (!entry.valid || !(entry.key == key)) {
            entry.key = key;
            entry.value = convert(key);
            entry.valid = true;
        }
        return entry.value;
    }

private:
    struct Entry {
        Key key {};
        Value value {};
        bool valid { false };
    };
    std::array<Entry, 32> m_entries {};
};

class ColorMemo {
public:
    explicit ColorMemo(config::Theme const& theme)
        : m_theme(theme)
    {
    }
    HslColor operator()(vt::Color color)
    {
        std::uint64_t packed = static_cast<std::uint64_t>(color.kind()) << 40;
        if (color.is_rgb()) {
            auto const rgb = color.as_rgb();
            packed |= std::uint64_t { rgb.r } | std::uint64_t { rgb.g } << 8 | std::uint64_t { rgb.b } << 16;
        } else {
            packed |= static_cast<std::uint64_t>(color.is_named() ? static_cast<std::uint16_t>(color.as_named())
                                                                  : color.as_indexed()) << 24;
        }
        return m_cache.get(color, packed, [this](vt::Color c) { return resolve_color(c, m_theme); });
    }

private:
    config::Theme const& m_theme;
    ConversionCache<vt::Color, HslColor> m_cache;
};

class Rgba8Memo {
    static_assert(sizeof(HslColor) == 4 * sizeof(std::uint32_t));

public:
    Rgba8 operator()(HslColor color)
    {
        std::uint32_t bits[4];
        std::memcpy(bits, &color, sizeof bits);
        std::uint64_t const hash = (std::uint64_t { bits[0] } ^ std::uint64_t { bits[1] } << 32)
            ^ std::rotl(std::uint64_t { bits[2] } ^ std::uint64_t { bits[3] } << 32, 17);
        return m_cache.get(color, hash, [](HslColor c) { return to_rgba8(c); });
    }

private:
    ConversionCache<HslColor, Rgba8> m_cache;
};

// Runs of equal colour over contiguous columns, closed into quads of one row.
class QuadRuns {
public:
    QuadRuns(std::vector<Quad>& out, RowContext const& context, float y)
        : m_out(out)
        , m_context(context)
        , m_y(y)
    {
    }

    void add(std::size_t column, std::size_t span, HslColor color)
    {
        auto const key = m_rgba(color);
        if (m_open && m_end == column && m_key == key) {
            m_end += span;
            return;
        }
        close();
        m_open = true;
        m_start = column;
        m_end = column + span;
        m_key = key;
        m_color = color;
    }

    void close()
    {
        if (!m_open)
            return;
        m_open = false;
        m_out.push_back({ m_context.origin_x + static_cast<float>(m_start) * m_context.cell_width,
                          m_y, static_cast<float>(m_end - m_start) * m_context.cell_width,
                          m_context.cell_height, m_color });
    }

private:
    std::vector<Quad>& m_out;
    RowContext const& m_context;
    float m_y;
    Rgba8Memo m_rgba;
    bool m_open { false };
    std::size_t m_start { 0 };
    std::size_t m_end { 0 };
    Rgba8 m_key;
    HslColor m_color;
};

struct CellColors {
    HslColor foreground;
    HslColor background;
};

struct RowColors {
    explicit RowColors(config::Theme const& theme)
        : foreground(theme)
        , background(theme)
    {
    }
    ColorMemo foreground;
    ColorMemo background;
};

CellColors base_colors(LayoutCell const& cell, RowColors& colors)
{
    CellColors out { colors.foreground(cell.foreground), colors.background(cell.background) };
    if (vt::has(cell.flags, CellFlags::Inverse))
        std::swap(out.foreground, out.background);
    return out;
}

// The colour text is drawn in: bold brightens the eight base colours, then inverse, hidden and
// dim apply in that order.
HslColor text_color(LayoutCell const& cell, config::Theme const& theme, RowColors& colors)
{
    HslColor foreground = colors.foreground(cell.foreground);
    HslColor background = colors.background(cell.background);
    if (vt::has(cell.flags, CellFlags::Bold)) {
        std::optional<unsigned> base;
        if (cell.foreground.is_named() && static_cast<unsigned>(cell.foreground.as_named()) < 8)
            base = static_cast<unsigned>(cell.foreground.as_named());
        else if (cell.foreground.is_indexed() && cell.foreground.as_indexed() < 8)
            base = cell.foreground.as_indexed();
        if (base)
            foreground = theme.ansi[*base + 8];
    }
    if (vt::has(cell.flags, CellFlags::Inverse))
        std::swap(foreground, background);
    if (vt::has(cell.flags, CellFlags::Hidden))
        foreground = background;
    if (vt::has(cell.flags, CellFlags::Dim))
        foreground = blend(foreground, background, 0.4f);
    return foreground;
}

bool selected(RowContext const& context, std::size_t row, std::size_t column)
{
    if (!context.selection)
        return false;
    auto const line = static_cast<std::int64_t>(row) - static_cast<std::int64_t>(context.display_offset);
    if (line < std::numeric_limits<std::int32_t>::min() || line > std::numeric_limits<std::int32_t>::max())
        return false;
    return context.selection->contains(
        vt::Point { vt::Line { static_cast<std::int32_t>(line) }, vt::Column { column } });
}

}

float effective_font_size(float configured_size, float zoom_delta)
{
    return std::max(configured_size + zoom_delta, minimum_font_size);
}

float cell_width_from_advance(std::optional<float> advance_units, float units_per_em,
                              float font_size)
{
    if (!advance_units || !std::isfinite(*advance_units) || !(units_per_em > 0.0f))
        return fallback_cell_width;
    float const width = *advance_units * font_size / units_per_em;
    return std::isfinite(width) && width > 0.0f ? width : fallback_cell_width;
}

float cell_height_for(float font_size, float line_height)
{
    return std::round(font_size * std::max(line_height, 1.0f));
}

GridSize grid_size(float width, float height, config::Padding padding, float cell_width,
                   float cell_height)
{
    // Saturating conversion: negative and not-a-number give 0, huge values the maximum.
    auto const count = [](float value) -> std::uint64_t {
        if (!(value > 0.0f))
            return 0;
        if (value >= 18446744073709551615.0f)
            return std::numeric_limits<std::uint64_t>::max();
        return static_cast<std::uint64_t>(value);
    };
    auto const columns = count(std::floor((width - 2.0f * padding.x) / cell_width));
    auto const rows = count(std::floor((height - 2.0f * padding.y) / cell_height));
    return { std::max<std::uint64_t>(columns, 2), std::max<std::uint64_t>(rows, 1) };
}

void append_cell_text(std::string& out, LayoutCell const& cell)
{
    if (cell.character < 0x80)
        out.push_back(is_blank_character(cell.character) ? ' ' : static_cast<char>(cell.character));
    else
        sys::unicode::append_utf8(out, cell.character);
    for (char32_t mark : cell.zerowidth)
        sys::unicode::append_utf8(out, mark);
}

RowLayout layout_row(std::span<LayoutCell const> cells, std::size_t row, RowContext const& context,
                     RowLayout storage, std::optional<RowText> text_storage)
{
    auto const& theme = *context.theme;
    RowLayout layout = std::move(storage);
    layout.backgrounds.clear();
    layout.overlays.clear();
    if (!text_storage)
        text_storage = std::exchange(layout.text, std::nullopt);
    layout.text.reset();
    float const y = context.origin_y + static_cast<float>(row) * context.cell_height;
    auto const theme_background = to_rgba8(theme.background);
    auto const selection_color = theme.selection_bg;
    auto placeholder_selection_color = theme.selection_bg;
    placeholder_selection_color.a *= 0.4f;

    QuadRuns backgrounds(layout.backgrounds, context, y);
    QuadRuns selections(layout.overlays, context, y);
    RowColors row_colors(theme);
    Rgba8Memo background_rgba;
    std::size_t column = 0;
    for (auto const& cell : cells) {
        if (is_spacer(cell))
            continue;
        auto const span = vt::has(cell.flags, CellFlags::WideChar) ? 2u : 1u;
        auto const colors = base_colors(cell, row_colors);
        if (background_rgba(colors.background) == theme_background)
            backgrounds.close();
        else
            backgrounds.add(column, span, colors.background);
        if (selected(context, row, column))
            selections.add(column, span,
                           cell.placeholder ? placeholder_selection_color : selection_color);
        else
            selections.close();
        column += span;
    }
    backgrounds.close();
    selections.close();

    // Trailing blanks carry no ink unless an attribute draws something over them.
    std::size_t end = cells.size();
    while (end > 0) {
        auto const& cell = cells[end - 1];
        if (is_spacer(cell) || (is_blank_character(cell.character) && cell.zerowidth.empty()
                                && !vt::has(cell.flags, trim_stoppers))) {
            --end;
            continue;
        }
        break;
    }

    RowText text = text_storage ? std::move(*text_storage) : RowText {};
    text.text.clear();
    text.runs.clear();
    text.cells.clear();
    text.font_size = context.font_size;
    text.text.reserve(end);
    // A row of many colours has a run per cell: growing the vectors run by run would allocate
    // and move them a dozen times for each such row.
    text.cells.reserve(end + 1);
    text.runs.reserve(end);
    sys::WordHasher hasher; // the row cache compares content as well
    hasher.add_float(context.font_size);
    bool all_blank = true;
    Rgba8Memo text_rgba;
    Rgba8 last_key;
    column = 0;
    for (std::size_t i = 0; i < end; ++i) {
        auto const& cell = cells[i];
        if (is_spacer(cell))
            continue;
        auto color = text_color(cell, theme, row_colors);
        if (theme.selection_fg && selected(context, row, column))
            color = *theme.selection_fg;
        auto const cell_column = column;
        column += vt::has(cell.flags, CellFlags::WideChar) ? 2 : 1;

        bool const bold = vt::has(cell.flags, CellFlags::Bold);
        bool const italic = vt::has(cell.flags, CellFlags::Italic);
        std::optional<Underline> underline;
        if (vt::has(cell.flags, drawn_underlines)) {
            auto const line_color = cell.underline_color ? row_colors.foreground(*cell.underline_color) : color;
            underline = Underline { line_color, underline_kind(cell.flags) };
        }
        std::optional<HslColor> strikethrough;
        if (vt::has(cell.flags, CellFlags::Strikeout))
            strikethrough = color;

        auto const before = text.text.size();
        text.cells.push_back({ static_cast<std::uint32_t>(before), static_cast<std::uint32_t>(cell_column) });
        append_cell_text(text.text, cell);
        auto const length = text.text.size() - before;
        all_blank = all_blank && is_blank_character(cell.character);

        auto const key = text_rgba(color);
        hasher.add(pack(key) | std::uint64_t { bold } << 32 | std::uint64_t { italic } << 33
                   | std::uint64_t { underline.has_value() } << 34
                   | std::uint64_t { underline ? static_cast<unsigned>(underline->kind) : 0u } << 35
                   | std::uint64_t { strikethrough.has_value() } << 38);
        if (underline)
            hasher.add(pack(text_rgba(underline->color)));

        if (!text.runs.empty()) {
            auto& last = text.runs.back();
            if (last_key == key && last.bold == bold && last.italic == italic
                && last.underline == underline
                && last.strikethrough.has_value() == strikethrough.has_value()) {
                last.length += length;
                continue;
            }
        }
        text.runs.push_back({ length, bold, italic, color, underline, strikethrough });
        last_key = key;
    }

    bool const decorated = std::any_of(text.runs.begin(), text.runs.end(), [](TextRun const& run) {
        return run.underline || run.strikethrough;
    });
    if (text.runs.empty() || (all_blank && !decorated))
        return layout;
    text.cells.push_back({ static_cast<std::uint32_t>(text.text.size()), static_cast<std::uint32_t>(column) });
    // Cached rows keep their text: a row of few runs gives back what was reserved for many.
    if (text.runs.capacity() > 2 * text.runs.size() + 8)
        text.runs.shrink_to_fit();
    hasher.add_bytes(text.text);
    for (auto const& start : text.cells)
        hasher.add(std::uint64_t { start.byte } << 32 | start.column);
    text.key = hasher.finish();
    layout.text = std::move(text);
    return layout;
}

std::optional<CursorLayout> layout_cursor(CursorInput const& input,
                                          config::CursorConfig const& settings,
                                          RowContext const& context, std::uint64_t rows)
{
    auto const& theme = *context.theme;
    std::int64_t const row = std::int64_t { input.point.line.value }
        + static_cast<std::int64_t>(context.display_offset);
    bool const vi_mode = vt::has(input.mode, vt::Mode::ViMode);
    if (row < 0 || static_cast<std::uint64_t>(row) >= rows)
        return std::nullopt;
    if (!vt::has(input.mode, vt::Mode::ShowCursor) && !vi_mode)
        return std::nullopt;
    if (input.exited)
        return std::nullopt;
    if (!input.focused && settings.unfocused == config::UnfocusedCursor::Hidden)
        return std::nullopt;

    CursorLayout cursor;
    cursor.color = theme.cursor;
    cursor.thickness = std::round(std::max(settings.thickness * context.cell_width, 1.0f));
    auto const terminal_shape = static_cast<CursorDrawShape>(input.shape);
    if (vi_mode) {
        cursor.shape = CursorDrawShape::Block;
        cursor.color = theme.ansi[3];
    } else if (!input.focused) {
        cursor.shape = settings.unfocused == config::UnfocusedCursor::Solid
            ? terminal_shape
            : CursorDrawShape::HollowBlock;
    } else if (input.style_blinking && !input.blink_visible) {
        cursor.shape = CursorDrawShape::Hidden;
    } else {
        cursor.shape = terminal_shape;
    }

    cursor.x = context.origin_x + static_cast<float>(input.point.column.value) * context.cell_width;
    cursor.y = context.origin_y + static_cast<float>(row) * context.cell_height;
    bool const wide = input.cell && vt::has(input.cell->flags, CellFlags::WideChar);
    cursor.width = wide ? 2.0f * context.cell_width : context.cell_width;
    cursor.height = context.cell_height;

    if (cursor.shape == CursorDrawShape::Block && input.cell && input.cell->character != U' ') {
        CursorText text;
        append_cell_text(text.text, *input.cell);
        text.bold = vt::has(input.cell->flags, CellFlags::Bold);
        text.italic = vt::has(input.cell->flags, CellFlags::Italic);
        text.color = theme.background;
        cursor.text = std::move(text);
    }
    return cursor;
}

}

namespace quorvex::terminal {

float adjust_zoom(float delta, float step)
{
    return std::min(std::max(delta + step, zoom_minimum), zoom_maximum);
}

void element::place_on_cells(ui::ShapedLine& line, RowText const& text, float cell_width, ui::TextSystem* fonts)
{
    if (text.cells.empty())
        return;
    float const row_end = static_cast<float>(text.cells.back().column) * cell_width;
    // The first cell that starts at or after byte `index`. Glyphs shaped left to right ask in
    // the order of the text, so each question starts where the last one ended and the walk over
    // a row's cells is done once; a question out of order searches from scratch.
    auto const first_from = [&](std::size_t index, std::size_t& hint) {
        auto const& cells = text.cells;
        if (hint > 0 && cells[hint - 1].byte >= index) {
            hint = static_cast<std::size_t>(
                std::lower_bound(cells.begin(), cells.end(), index,
                                 [](CellStart const& start, std::size_t i) { return start.byte < i; })
                - cells.begin());
            return hint;
        }
        while (hint < cells.size() && cells[hint].byte < index)
            ++hint;
        return hint;
    };
    std::size_t column_hint = 0, end_hint = 0, start_hint = 0;
    // The column of the cell that holds byte `index`.
    auto const column_of = [&](std::size_t index) {
        auto const after = first_from(index + 1, column_hint);
        return after == 0 ? 0u : text.cells[after - 1].column;
    };
    // The column where the cells holding bytes before `index` end: the next cell's start.
    auto const end_column_of = [&](std::size_t index) {
        auto const at = first_from(index, end_hint);
        return at == text.cells.size() ? text.cells.back().column + 1 : text.cells[at].column;
    };
    auto const starts_a_cell = [&](std::size_t index) {
        auto const at = first_from(index, start_hint);
        return at != text.cells.size() && text.cells[at].byte == index;
    };
    // Clusters in byte order: a cluster ends where the next one starts.
    std::vector<std::size_t> starts;
    starts.reserve(line.glyphs.size());
    for (auto const& glyph : line.glyphs)
        starts.push_back(glyph.index);
    if (!std::is_sorted(starts.begin(), starts.end()))
        std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());

    float pen = 0;
    for (std::size_t g = 0; g < line.glyphs.size();) {
        auto const index = line.glyphs[g].index;
        std::size_t end = g;
        while (end < line.glyphs.size() && line.glyphs[end].index == index)
            ++end;
        auto const next = std::upper_bound(starts.begin(), starts.end(), index);
        auto const end_byte = next == starts.end() ? text.text.size() : *next;
        float const left = static_cast<float>(column_of(index)) * cell_width;
        float const right = static_cast<float>(end_column_of(end_byte)) * cell_width;
        float const width = std::max(right - left, 0.0f);

        // Marks keep their offsets from the cluster's base; the cluster's advances are
        // made to add up to its cells, so the line's index-to-x mapping follows the grid too.
        // A cluster that starts inside a cell is a mark shaped apart from its base (in a face
        // the base's lacks): a mark hangs back from its origin, so the origin goes to the end
        // of the base's cells, over the base rather than before it.
        bool const detached_mark = !starts_a_cell(index);
        // The base is the cluster's first glyph that advances, not always its first glyph: in a
        // run of a script written the other way (Hebrew points in our left-to-right lines) the
        // shaper puts a mark ahead of its base, offset onto it.
        std::size_t base = g;
        for (std::size_t k = g; k < end; ++k) {
            if (line.glyphs[k].advance != 0) {
                base = k;
                break;
            }
        }
        float const shift = (detached_mark ? right : left) - line.glyphs[base].x;
        float rest = 0; // the advances of the cluster's glyphs but its base
        for (std::size_t k = g; k < end; ++k) {
            line.glyphs[k].x += shift;
            if (k != base)
                rest += line.glyphs[k].advance;
        }
        // Emoji of one cluster that the face drew apart (two around a joiner it has no sequence
        // for, a face and a skin tone it does not take) are each drawn within its own advance:
        // wider together than their cells, they share the cells, or the last would reach into
        // the next character's cell.
        float const total = rest + line.glyphs[base].advance;
        if (!detached_mark && rest > 0 && line.glyphs[base].is_color && total > width) {
            float const squeeze = width / total;
            for (std::size_t k = g; k < end; ++k) {
                line.glyphs[k].x = left + (line.glyphs[k].x - left) * squeeze;
                line.glyphs[k].advance *= squeeze;
            }
            rest *= squeeze;
        }
        // A glyph draws where its face put it relative to its origin, and that may be off its
        // cells: a mark shaped apart from its base hangs back from the base's end by whatever its
        // face guessed, and has no anchor on the base; a letter of a face that did not make it as
        // wide as the cell (a fallback face, proportional) may reach past the cell's edge. Drawn
        // there, it covers the neighbour's glyph, or reaches past the grid's edge in the last
        // column, so its ink is brought back onto its cluster's cells. The faces are asked only
        // about marks and letters whose advances do not already fill their cells: a row of plain
        // text in the grid's own face asks nothing. Colour glyphs are fitted to their cells when
        // drawn.
        if (fonts) {
            // The shift that brings ink [from, to] onto the cells: centred on them, or moved as
            // little as they need. A glyph wider than its cells cannot stay on them and keeps the
            // place its face gave it (an icon reaching into the blank that follows it, a mark
            // made to span two letters), only kept on the row.
            auto const onto_cells = [&](float from, float to, bool centre) {
                if (from >= left && to <= right)
                    return 0.0f;
                float shift = 0;
                if (centre)
                    shift = left + (width - (to - from)) / 2 - from;
                else if (to - from <= width)
                    shift = from < left ? left - from : right - to;
                shift = std::min(shift, row_end - to);
                return std::max(shift, -from);
            };
            if (!detached_mark && !line.glyphs[base].is_color && std::abs(total - width) > 0.01f) {
                // The letters move together, and their marks with them.
                float from = std::numeric_limits<float>::max(), to = std::numeric_limits<float>::lowest();
                for (std::size_t k = g; k < end; ++k) {
                    auto const& glyph = line.glyphs[k];
                    if (glyph.advance == 0)
                        continue;
                    auto const ink = fonts->ink(glyph.font, glyph.glyph_id, line.font_size);
                    if (ink.empty())
                        continue;
                    from = std::min(from, glyph.x + ink.left);
                    to = std::max(to, glyph.x + ink.right);
                }
                if (from <= to) {
                    float const shift = onto_cells(from, to, false);
                    for (std::size_t k = g; k < end; ++k)
                        line.glyphs[k].x += shift;
                }
            }
            for (std::size_t k = g; k < end; ++k) {
                auto& glyph = line.glyphs[k];
                if (!detached_mark && glyph.advance != 0)
                    continue;
                auto const ink = fonts->ink(glyph.font, glyph.glyph_id, line.font_size);
                if (ink.empty())
                    continue;
                // A mark placed by no positioning of its base's face is centred on the base, as
                // typesetters place a mark they have no anchor for; one the face placed with its
                // base moves only as far as the cells need.
                glyph.x += onto_cells(glyph.x + ink.left, glyph.x + ink.right, detached_mark);
            }
        }
        line.glyphs[base].advance = detached_mark ? 0.0f : width - rest;
        pen = detached_mark ? std::max(pen, right) : left + width;
        g = end;
    }
    line.width = std::max(pen, row_end);
}

}
