// The grid's layout pass: sizing the terminal to the box, copying the visible cells under the
// terminal lock, and shaping them into what paint draws.
#include "terminal/pane.hpp"

#include "terminal/row_cells.hpp"
#include "terminal/ui_color.hpp"

#include "sys/stage_trace.hpp"

#include <algorithm>
#include <chrono>

namespace quorvex::terminal {

using Cx = ui::Context<TerminalPane>;

namespace {

ui::FontWeight weight_of(config::FontWeight weight)
{
    switch (weight) {
    case config::FontWeight::Medium:
        return ui::FontWeight::Medium;
    case config::FontWeight::Bold:
        return ui::FontWeight::Bold;
    case config::FontWeight::Normal:
        break;
    }
    return ui::FontWeight::Normal;
}

ui::Quad quad_of(element::Quad const& q)
{
    ui::Quad quad;
    quad.bounds = { { q.x, q.y }, { q.width, q.height } };
    quad.background = to_ui(q.color);
    return quad;
}

ui::Font font_for(config::FontConfig const& settings, bool bold, bool italic)
{
    ui::Font font;
    font.family = settings.family.empty() ? std::string(config::default_font_family)
                                          : settings.family.front();
    if (!settings.ligatures)
        font.features = std::vector<ui::FontFeature> { { "calt", 0 } };
    font.weight = bold ? ui::FontWeight::Bold : weight_of(settings.weight);
    font.style = italic ? ui::FontStyle::Italic : ui::FontStyle::Normal;
    return font;
}

ui::UnderlineStyle underline_style(element::Underline const& underline)
{
    ui::UnderlineStyle style { to_ui(underline.color), 1.0f };
    switch (underline.kind) {
    case element::UnderlineKind::Single: break;
    case element::UnderlineKind::Double: style.line = ui::UnderlineLine::Double; break;
    case element::UnderlineKind::Curly: style.wavy = true; break;
    case element::UnderlineKind::Dotted: style.line = ui::UnderlineLine::Dotted; break;
    case element::UnderlineKind::Dashed: style.line = ui::UnderlineLine::Dashed; break;
    }
    return style;
}

// The four faces a row's runs use, made once for the rows a frame shapes rather than for each
// of their runs (a row of many colours has hundreds).
class RowFonts {
public:
    explicit RowFonts(config::FontConfig const& settings)
        : m_settings(settings)
    {
    }
    ui::Font const& get(bool bold, bool italic)
    {
        auto& font = m_fonts[(bold ? 2 : 0) + (italic ? 1 : 0)];
        if (!font) font = font_for(m_settings, bold, italic);
        return *font;
    }

private:
    config::FontConfig const& m_settings;
    std::optional<ui::Font> m_fonts[4];
};

std::vector<ui::TextRun> runs_of(element::RowText const& row, RowFonts& fonts)
{
    std::vector<ui::TextRun> runs;
    runs.reserve(row.runs.size());
    for (auto const& run : row.runs) {
        ui::TextRun out;
        out.length = run.length;
        out.font = fonts.get(run.bold, run.italic);
        out.color = to_ui(run.color);
        if (run.underline)
            out.underline = underline_style(*run.underline);
        if (run.strikethrough)
            out.strikethrough = to_ui(*run.strikethrough);
        runs.push_back(std::move(out));
    }
    return runs;
}

// Gives a line new at a row the glyph sprites the row's last line found, where a glyph is the
// same at the same place: a row where one cell changed looks up one glyph, not its hundreds.
// A sprite is the face's glyph at a size and a subpixel offset, hence the face, glyph, size and
// pen position must all match; the painter checks the atlas, scale and phase the sprites were
// found for, as for any line, and starts over where they differ.
void take_sprites(ui::ShapedLine const& line, ui::ShapedLine const& before)
{
    auto const& old = before.sprite_cache;
    auto& cache = line.sprite_cache;
    if (&line == &before || !cache.sprites.empty() || line.font_size != before.font_size
        || old.sprites.size() != before.glyphs.size() || old.resolved.size() != before.glyphs.size())
        return;
    cache.atlas_id = old.atlas_id;
    cache.scale = old.scale;
    cache.phase = old.phase;
    cache.sprites.assign(line.glyphs.size(), std::nullopt);
    cache.resolved.assign(line.glyphs.size(), false);
    auto const shared = std::min(line.glyphs.size(), before.glyphs.size());
    for (std::size_t i = 0; i < shared; ++i) {
        auto const& a = line.glyphs[i];
        auto const& b = before.glyphs[i];
        if (old.resolved[i] && a.font == b.font && a.glyph_id == b.glyph_id && a.x == b.x && a.is_color == b.is_color) {
            cache.sprites[i] = old.sprites[i];
            cache.resolved[i] = true;
        }
    }
}

}

element::GridDimensions TerminalPane::grid_for(ui::Bounds bounds, ui::Window& window) const
{
    auto const& settings = *m_core.config;
    auto& text_system = window.app().text_system();
    float const font_size = element::effective_font_size(settings.font.size, m_zoom_delta);
    auto const regular = text_system.resolve_font(font_for(settings.font, false, false));
    // The text system's advance is already scaled to the font size (units per em of 1).
    float const cell_width = text_system.has_glyph(regular, U'm')
        ? element::cell_width_from_advance(text_system.advance(regular, font_size, U'm'), 1.0f, 1.0f)
        : element::fallback_cell_width;
    float const cell_height = element::cell_height_for(font_size, settings.font.line_height);
    auto const size = element::grid_size(bounds.size.width, bounds.size.height,
                                         settings.window.padding, cell_width, cell_height);
    return { size.columns, size.rows, cell_width, cell_height, window.scale_factor() };
}

void TerminalPane::schedule_history_rewrap(Cx& cx)
{
    // A pause that leaves the frame of the new size, drawn right after the resize, and the next
    // input the first turn.
    constexpr auto pause = std::chrono::milliseconds(2);
    m_history_rewrap = cx.timer(pause, [](ui::WeakEntity<TerminalPane> weak, ui::App& app) {
        weak.update(app, [](TerminalPane& pane, Cx& c) { pane.rewrap_deferred_history(c); });
    });
}

void TerminalPane::rewrap_deferred_history(Cx& cx)
{
    // Slices short enough for frames and input to go between them.
    constexpr auto slice = std::chrono::milliseconds(4);
    constexpr std::size_t rows_per_step = 512;
    m_history_rewrap = {};
    if (!m_session) {
        m_history_waits = false;
        return;
    }
    sys::mark_stage("pane.rewrap_history");
    {
        auto terminal = lock_terminal();
        auto const until = std::chrono::steady_clock::now() + slice;
        bool more = true;
        while (more && std::chrono::steady_clock::now() < until)
            more = terminal->rewrap_deferred_history(rows_per_step);
        m_history_waits = more;
        // A view into the history, and the history's extent, see the rows taken in.
        if (terminal->display_offset() > 0 || !more)
            cx.notify();
    }
    if (m_history_waits)
        schedule_history_rewrap(cx);
    else
        sys::mark_stage("pane.rewrapped_history");
}

void TerminalPane::take_grid(element::GridDimensions const& dimensions, ui::App& app)
{
    element::GridSize const size { dimensions.columns, dimensions.rows };
    bool const changed = dimensions != m_grid;
    bool const columns_changed = dimensions.columns != m_grid.columns;
    m_grid = dimensions;
    if (!changed || !m_session)
        return;
    {
        sys::mark_stage("pane.resize");
        auto terminal = lock_terminal();
        // The frame of the new size needs the lines at the bottom; a long history is rewrapped
        // after it, in slices, so the window shows its new size first and the main thread never
        // holds the lock for the whole history.
        if (terminal->columns() != size.columns || terminal->screen_lines() != size.rows)
            terminal->resize({ size.columns, size.rows }, vt::Terminal::HistoryRewrap::Later);
        m_history_waits = terminal->has_deferred_history();
    }
    sys::mark_stage("pane.resized");
    (void)m_session->send(loop_msg::Resize { size.columns, size.rows, dimensions.cell_width, dimensions.cell_height,
                                             dimensions.scale });
    // A markdown view renders its document again at the new width, off this thread.
    if (columns_changed && resize_hook)
        resize_hook(static_cast<std::size_t>(size.columns), app);
}

void TerminalPane::lay_out_unseen(ui::Bounds bounds, ui::Window& window, Cx& cx)
{
    auto const dimensions = grid_for(bounds, window);
    if (std::exchange(m_session_waits_for_layout, false)) {
        m_grid = dimensions;
        start_session(cx);
        return;
    }
    take_grid(dimensions, cx.app());
    if (m_history_waits && !m_history_rewrap.is_attached())
        schedule_history_rewrap(cx);
}

TerminalPane::FrameLayout TerminalPane::layout_grid(ui::Bounds bounds, bool focused, ui::Window& window)
{
    return layout_grid(bounds, focused, window, FrameLayout {});
}

TerminalPane::FrameLayout TerminalPane::layout_grid(ui::Bounds bounds, bool focused, ui::Window& window,
                                                    FrameLayout storage)
{
    auto const& settings = *m_core.config;
    auto const& theme = *m_core.theme;
    auto& text_system = window.app().text_system();
    float const font_size = element::effective_font_size(settings.font.size, m_zoom_delta);
    auto const dimensions = grid_for(bounds, window);
    float const cell_width = dimensions.cell_width;
    float const cell_height = dimensions.cell_height;
    element::GridSize const size { dimensions.columns, dimensions.rows };
    bool const changed = dimensions != m_grid;
    take_grid(dimensions, window.app());

    // The lines the last frame showed at each row, for a line new at its row to start from.
    auto& last_lines = m_last_row_lines;
    last_lines.clear();
    for (auto& row : storage.rows) {
        if (row.row >= last_lines.size())
            last_lines.resize(row.row + 1);
        last_lines[row.row] = std::move(row.line);
    }
    // A frame has about as many quads and rows as the last: their lists keep the room they had.
    FrameLayout frame;
    frame.backgrounds = std::move(storage.backgrounds);
    frame.overlays = std::move(storage.overlays);
    frame.rows = std::move(storage.rows);
    frame.images = std::move(storage.images);
    frame.backgrounds.clear();
    frame.overlays.clear();
    frame.rows.clear();
    frame.images.clear();
    frame.origin = { bounds.origin.x + settings.window.padding.x,
                     bounds.origin.y + settings.window.padding.y };
    frame.line_height = cell_height;
    if (!m_session) {
        last_lines.clear();
        m_shown_top.reset();
        m_cursor_blinks = false;
        m_geometry = GridGeometry { bounds, 0, cell_width, cell_height };
        return frame;
    }

    // Under the lock, each row is only looked up by what it shows, and a row new to the cache is
    // copied as it is stored (eight bytes a cell); its cells are resolved for layout, laid out
    // and shaped once the lock is released, so the reader thread waits for the copy alone.
    auto& rows = m_frame_rows;
    rows.assign(size.rows, nullptr);
    element::RowContext const cache_context { &theme, 0, 0, cell_width, cell_height, font_size, 0, std::nullopt };
    m_row_layouts.begin_frame(cache_context);
    vt::RenderableContent content;
    bool style_blinking = false;
    std::optional<ShownTop> shown_top;
    {
        auto terminal = lock_terminal();
        content = terminal->renderable_content();
        style_blinking = terminal->cursor_style().blinking;
        auto const& grid = terminal->grid();
        shown_top = ShownTop { grid.history_id(), grid.absolute(vt::Line { 0 }) };
        auto const screen = std::min<std::size_t>(terminal->screen_lines(), size.rows);
        auto const offset = static_cast<std::int32_t>(content.display_offset);
        for (std::size_t r = 0; r < screen; ++r) {
            auto const& row = grid[vt::Line { static_cast<std::int32_t>(r) - offset }];
            rows[r] = m_row_layouts.find_or_add(row).first;
        }
    }
    for (auto* entry : rows) {
        if (entry && !entry->laid_out && entry->cells.empty())
            copy_row_cells(entry->source, entry->cells, entry->extra.placeholders);
    }
    m_geometry = GridGeometry { bounds, content.display_offset, cell_width, cell_height };
    auto& placeholders = m_frame_placeholders;
    placeholders.resize(size.rows);
    for (std::size_t r = 0; r < size.rows; ++r) {
        if (rows[r])
            placeholders[r] = rows[r]->extra.placeholders;
        else
            placeholders[r].clear();
    }
    layout_images(frame, placeholders, cell_width, cell_height, size.columns, dimensions.scale);

    m_line_cache.begin_frame();
    element::RowContext context { &theme, frame.origin.x, frame.origin.y, cell_width, cell_height,
                                  font_size, content.display_offset, content.selection };
    RowFonts fonts(settings.font);
    auto const shape = [&](element::RowText const& text) {
        return m_line_cache.get_or_shape(text, [&](element::RowText const& row_text) {
            auto line = text_system.shape_line_uncached(row_text.text, row_text.font_size, runs_of(row_text, fonts));
            element::place_on_cells(*line, row_text, cell_width, &text_system);
            return std::shared_ptr<ui::ShapedLine const>(std::move(line));
        });
    };
    // The viewport lines the selection touches, which are laid out in place rather than moved.
    std::int64_t selected_from = 1, selected_to = 0;
    if (content.selection) {
        auto const a = std::int64_t { content.selection->start.line.value };
        auto const b = std::int64_t { content.selection->end.line.value };
        auto const offset = static_cast<std::int64_t>(content.display_offset);
        selected_from = std::min(a, b) + offset;
        selected_to = std::max(a, b) + offset;
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        auto* entry = rows[r];
        if (!entry)
            continue;
        auto const row_index = static_cast<std::int64_t>(r);
        bool const selected = row_index >= selected_from && row_index <= selected_to;
        // A selected row is laid out below with the selection: a new entry's own layout waits
        // for a frame that shows it unselected (a search's jump lays out its match row once).
        if (!entry->laid_out && !selected) {
            m_row_layouts.lay_out(*entry);
            if (entry->layout.text) {
                entry->extra.shaped = shape(*entry->layout.text);
                if (r < last_lines.size() && last_lines[r] && entry->extra.shaped)
                    take_sprites(*entry->extra.shaped, *last_lines[r]);
                // Unique across panes: a window keeps what a serial painted by it and its place.
                static std::uint64_t last_serial = 0;
                entry->extra.serial = ++last_serial;
            }
        }
        if (selected) {
            auto const placed = element::layout_row(entry->cells, r, context);
            for (auto const& q : placed.backgrounds)
                frame.backgrounds.push_back(quad_of(q));
            for (auto const& q : placed.overlays)
                frame.overlays.push_back(quad_of(q));
            if (!placed.text)
                continue;
            bool const same = entry->layout.text && entry->layout.text->same_content(*placed.text);
            if (same)
                frame.rows.push_back({ r, entry->extra.shaped, entry->extra.serial });
            else
                frame.rows.push_back({ r, shape(*placed.text), 0 });
            continue;
        }
        // Moved into place by the same additions a layout at this row makes, so the result is
        // the same to the bit: x = origin + column offset, y = origin + row offset.
        float const y = context.origin_y + static_cast<float>(r) * cell_height;
        auto const place = [&](element::Quad q) {
            q.x = context.origin_x + q.x;
            q.y = y;
            return quad_of(q);
        };
        for (auto const& q : entry->layout.backgrounds)
            frame.backgrounds.push_back(place(q));
        for (auto const& q : entry->layout.overlays)
            frame.overlays.push_back(place(q));
        if (entry->extra.shaped)
            frame.rows.push_back({ r, entry->extra.shaped, entry->extra.serial });
    }

    last_lines.clear();

    if (m_link_range && m_link_range->row < size.rows && m_link_range->end > m_link_range->start) {
        ui::Quad underline;
        underline.bounds = { { frame.origin.x + static_cast<float>(m_link_range->start) * cell_width,
                               frame.origin.y + static_cast<float>(m_link_range->row + 1) * cell_height - 1.0f },
                             { static_cast<float>(m_link_range->end - m_link_range->start) * cell_width, 1.0f } };
        underline.background = to_ui(theme.foreground);
        frame.overlays.push_back(underline);
    }

    element::CursorInput cursor;
    cursor.point = content.cursor.point;
    cursor.shape = content.cursor.shape;
    cursor.style_blinking = style_blinking;
    cursor.mode = content.mode;
    cursor.exited = !m_core.exit_state.running();
    cursor.focused = focused;
    // Laid out in its shown phase whatever the phase: a blink hides it without a layout.
    cursor.blink_visible = true;
    m_cursor_blinks = focused && style_blinking && !cursor.exited
        && vt::has(content.mode, vt::Mode::ShowCursor) && !vt::has(content.mode, vt::Mode::ViMode);
    frame.cursor_blinks = m_cursor_blinks;
    frame.blink_visible = m_core.blink_visible;
    frame.cursor_painted = false;
    auto const cursor_row = std::int64_t { content.cursor.point.line.value }
        + static_cast<std::int64_t>(content.display_offset);
    if (cursor_row >= 0 && static_cast<std::size_t>(cursor_row) < rows.size() && rows[cursor_row]
        && content.cursor.point.column.value < rows[cursor_row]->cells.size())
        cursor.cell = &rows[cursor_row]->cells[content.cursor.point.column.value];
    frame.cursor = element::layout_cursor(cursor, settings.cursor, context, size.rows);

    // Rows that output scrolled up can be copied rather than drawn, unless what is drawn over
    // them does not move with them: a selection or search match, the view of the history, an
    // image cut by the screen's edge. A change of cell size draws everything anyway.
    auto const last_top = std::exchange(m_shown_top, content.display_offset == 0 ? shown_top : std::nullopt);
    if (m_shown_top && last_top && !changed && !content.selection
        && m_shown_top->history_id == last_top->history_id && m_shown_top->line > last_top->line
        && m_shown_top->line.value - last_top->line.value < size.rows) {
        float const top = frame.origin.y, bottom = top + static_cast<float>(size.rows) * cell_height;
        bool const images_inside = std::ranges::all_of(frame.images, [&](auto const& draw) {
            return draw.bounds.top() >= top && draw.bounds.bottom() <= bottom;
        });
        auto const rows = static_cast<float>(m_shown_top->line.value - last_top->line.value);
        if (images_inside)
            frame.content_move = ui::ContentMove { { { bounds.left(), top }, { bounds.size.width, bottom - top } },
                                                   -rows * cell_height };
    }
    if (frame.cursor && focused)
        frame.text_input_area = ui::Bounds { { frame.cursor->x, frame.cursor->y },
            { frame.cursor->width, frame.cursor->height } };
    if (frame.cursor && frame.cursor->text) {
        auto const& t = *frame.cursor->text;
        ui::TextRun run;
        run.length = t.text.size();
        run.font = font_for(settings.font, t.bold, t.italic);
        run.color = to_ui(t.color);
        // Placed on the cursor's cells as its row places it: shaped alone, an emoji on a
        // character one cell wide would advance by the emoji's own width and be drawn over the
        // next cell.
        auto line = text_system.shape_line_uncached(t.text, font_size, { std::move(run) });
        element::RowText cells;
        cells.text = t.text;
        auto const columns = static_cast<std::uint32_t>(std::max(1.0f, std::round(frame.cursor->width / cell_width)));
        cells.cells = { { 0, 0 }, { static_cast<std::uint32_t>(t.text.size()), columns } };
        element::place_on_cells(*line, cells, cell_width, &text_system);
        frame.cursor_text = std::move(line);
    }
    return frame;
}

}
