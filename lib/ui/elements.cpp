/*
 * Turns text, images, callbacks, fixed-height lists and views into layout nodes, hitboxes and
 * painted primitives. Text is shaped in request_layout, broken into lines in prepaint and drawn by
 * paint_line, so the three passes must run in that order on the same element. UniformList and
 * CachedView put only a styled box in the layout tree; they build and lay out their content in
 * prepaint, once their bounds are known. What has to survive the frame sits behind shared pointers
 * or in the Window: scroll state, text layout handles and recorded views.
 */
#include "ui/elements.hpp"

#include <algorithm>
#include <cmath>

namespace ui {

// ("tab", 3) gives "tab-3", a bare 3 gives "3" and an empty id gives an empty string. The text is
// not unique: an id named "tab-3" with no number prints the same as ("tab", 3), although the two
// compare unequal.
std::string ElementId::to_string() const
{
    if (name.empty()) return number ? std::to_string(*number) : std::string();
    return number ? name + "-" + std::to_string(*number) : name;
}

AnyElement into_element(std::string text) { return std::make_unique<Text>(std::move(text)); }
AnyElement into_element(std::string_view text) { return std::make_unique<Text>(std::string(text)); }
AnyElement into_element(char const* text) { return std::make_unique<Text>(std::string(text)); }

AnyElement empty_element() { return std::make_unique<Div>(); }

// --- Text --------------------------------------------------------------------------------------

std::vector<TextRun> runs_for(std::string_view text, TextStyle const& base, std::span<Highlight const> highlights)
{
    TextRun plain;
    plain.font = base.font;
    plain.color = base.color;
    plain.background = base.background;
    plain.underline = base.underline;
    plain.strikethrough = base.strikethrough;
    // A transparent decoration colour means "use the text's colour". It is settled here for the
    // base style and again below for each highlighted run, whose text colour may differ.
    if (plain.underline && plain.underline->color.is_transparent()) plain.underline->color = base.color;
    if (plain.strikethrough && plain.strikethrough->is_transparent()) plain.strikethrough = base.color;
    if (highlights.empty()) {
        plain.length = text.size();
        return { plain };
    }
    // Each highlight edge becomes a cut, so no run straddles the start or end of a highlight. For
    // six bytes with highlights 1..4 and 3..5 the cuts are 0, 1, 3, 4, 5, 6, giving runs of 1, 2,
    // 1, 1 and 1 bytes. Edges past the end are pulled back to the text's size.
    std::vector<std::size_t> cuts { 0, text.size() };
    for (auto const& h : highlights) {
        cuts.push_back(std::min(h.start, text.size()));
        cuts.push_back(std::min(h.end, text.size()));
    }
    std::sort(cuts.begin(), cuts.end());
    // Duplicate cuts would make runs of length zero. Empty text with highlights leaves a single
    // cut and so returns no runs at all, which paint_line has to accept.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::vector<TextRun> runs;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        std::size_t a = cuts[i], b = cuts[i + 1];
        TextRun run = plain;
        run.length = b - a;
        for (auto const& h : highlights) {
            // Only a highlight covering the whole piece applies. Highlights are applied in list
            // order and set only the fields they carry, so where two overlap the later one wins
            // field by field.
            if (h.start > a || h.end < b) continue;
            auto const& s = h.style;
            if (s.color) run.color = *s.color;
            if (s.background) run.background = *s.background;
            if (s.font_weight) run.font.weight = *s.font_weight;
            if (s.font_style) run.font.style = *s.font_style;
            if (s.underline) run.underline = *s.underline;
            if (s.strikethrough) run.strikethrough = *s.strikethrough;
        }
        if (run.underline && run.underline->color.is_transparent()) run.underline->color = run.color;
        if (run.strikethrough && run.strikethrough->is_transparent()) run.strikethrough = run.color;
        runs.push_back(std::move(run));
    }
    return runs;
}

// Paints bytes start..end of a shaped line with that range's left edge at origin.x. x_offset is
// where the range begins inside the shaped line, and it is subtracted from every position taken
// from the line. Backgrounds and decorations are painted before glyphs so that the text lies on
// top.
void paint_line(Window& window, ShapedLine const& line, Point origin, float line_height, std::size_t start,
                std::size_t end, float x_offset)
{
    end = std::min(end, line.text.size());
    // An empty line is let through, so it is still reported to record_painted_text at the end.
    if (start >= end && !line.text.empty()) return;
    TextSystem& ts = window.text_system();
    float const scale = window.scale_factor();
    // Centres ascent plus descent in the line height. With a line height of 20, ascent 12 and
    // descent 4, the baseline is 2 + 12 = 14 below the top.
    float const baseline = origin.y + std::round((line_height - (line.ascent + line.descent)) / 2 + line.ascent);

    // Backgrounds and decorations follow the runs.
    std::size_t run_start = 0;
    for (auto const& run : line.runs) {
        // run_start counts from the start of the shaped line, not of the painted range, so each
        // run is clipped to start..end, and run_start must advance even for runs that are skipped.
        std::size_t a = std::max(run_start, start), b = std::min(run_start + run.length, end);
        run_start += run.length;
        if (a >= b) continue;
        if (!run.background && !run.underline && !run.strikethrough) continue;
        float x0 = origin.x + line.x_for_index(a) - x_offset;
        float x1 = origin.x + line.x_for_index(b) - x_offset;
        if (run.background) {
            Quad quad;
            quad.bounds = { { x0, origin.y }, { x1 - x0, line_height } };
            quad.background = *run.background;
            window.paint_quad(quad);
        }
        if (run.underline || run.strikethrough) {
            FontMetrics m = ts.metrics(ts.resolve_font(run.font), line.font_size);
            if (run.underline) {
                Underline u;
                float thickness = std::max(run.underline->thickness, m.underline_thickness);
                bool const doubled = !run.underline->wavy && run.underline->line == UnderlineLine::Double;
                // A wavy line swings a stroke either side of the position; a double line puts a
                // stroke either side of it, a stroke's gap apart, so it stays as low as one line.
                float height = run.underline->wavy || doubled ? thickness * 3 : thickness;
                float const raise = run.underline->wavy ? thickness : doubled ? thickness * 1.5f : 0;
                u.bounds = { { x0, baseline + m.underline_position - raise }, { x1 - x0, height } };
                u.color = run.underline->color;
                u.wavy = run.underline->wavy;
                u.line = run.underline->line;
                u.thickness = thickness;
                window.paint_underline(u);
            }
            if (run.strikethrough) {
                Underline u;
                u.bounds = { { x0, baseline - m.strikeout_position }, { x1 - x0, m.strikeout_thickness } };
                u.color = *run.strikethrough;
                window.paint_underline(u);
            }
        }
    }

    // Glyphs, coloured by the run that holds their cluster.
    std::size_t run_index = 0;
    std::size_t run_end = line.runs.empty() ? line.text.size() : line.runs[0].length;
    SpriteAtlas& atlas = window.sprite_atlas();
    Bounds visible = window.content_mask().bounds;
    auto& cache = line.sprite_cache;
    float origin_device = (origin.x - x_offset) * scale;
    // A glyph's subpixel variant depends on the fraction of its device x. If the line moves by
    // whole device pixels that fraction stays the same and the cached sprites remain valid;
    // another phase, scale or atlas clears them. Vertical position is not part of the key because
    // the baseline is rounded to whole device pixels.
    float phase = origin_device - std::floor(origin_device);
    if (cache.atlas_id != atlas.atlas_id() || cache.scale != scale || cache.phase != phase
        || cache.sprites.size() != line.glyphs.size()) {
        cache.atlas_id = atlas.atlas_id();
        cache.scale = scale;
        cache.phase = phase;
        cache.sprites.assign(line.glyphs.size(), std::nullopt);
        // resolved is kept apart from sprites so that a glyph for which rasterize returned nothing
        // is remembered and not tried again on each paint.
        cache.resolved.assign(line.glyphs.size(), false);
    }
    for (std::size_t gi = 0; gi < line.glyphs.size(); ++gi) {
        auto const& g = line.glyphs[gi];
        if (g.index < start || g.index >= end) continue;
        // run_index only moves forward, so the colours rely on glyph indices not decreasing along
        // the line. It is a loop because glyphs skipped before start may have left several runs
        // behind.
        while (g.index >= run_end && run_index + 1 < line.runs.size()) {
            ++run_index;
            run_end += line.runs[run_index].length;
        }
        float x = origin.x + g.x - x_offset;
        // Glyphs outside the content mask are skipped before they are rasterized. The extra
        // font_size on the left leaves room for ink that reaches past the advance.
        if (x > visible.right() || x + g.advance + line.font_size < visible.left()) continue;
        float device_x = x * scale;
        float whole = std::floor(device_x);
        // A colour glyph is drawn within the room its character takes: its advance, which a
        // terminal row sets to its cells, over the line's height. An emoji's bitmap is wider
        // than a cell, and a character one cell wide (a heart with VS16) must leave the next
        // cell to its own character.
        Bounds const room { { device_x, origin.y * scale }, { g.advance * scale, line_height * scale } };
        auto const resolve = [&] {
            // Picks one of four quarter-pixel positions: a device x of 10.6 has fraction 0.6, and
            // 0.6 * 4 floors to 2. The min keeps the result at 3 if rounding brings the fraction
            // up to 1.
            auto subpixel = std::uint8_t(std::min(3.f, std::floor((device_x - whole) * 4)));
            cache.sprites[gi] = ts.rasterize(atlas, g.font, g.glyph_id, line.font_size * scale, subpixel, g.is_color,
                                             g.is_color ? std::optional(room.size) : std::nullopt);
            cache.resolved[gi] = true;
        };
        if (!cache.resolved[gi]) resolve();
        if (!cache.sprites[gi]) continue;
        float device_baseline = std::round((baseline - g.y_offset) * scale);
        auto const own_box = [&] {
            auto const& sprite = *cache.sprites[gi];
            return Bounds { { whole + sprite.left, device_baseline - sprite.top }, { sprite.width, sprite.height } };
        };
        if (cache.sprites[gi]->color) {
            Bounds drawn = fit_color_glyph(own_box(), room);
            // The sprite was resolved for another room (the same line painted at another line
            // height, or a row's sprite kept for a glyph whose cells changed).
            if (drawn.size != cache.sprites[gi]->drawn) {
                resolve();
                // Resolving again can leave no sprite, so the entry must be checked before own_box
                // dereferences it.
                if (!cache.sprites[gi]) continue;
                drawn = fit_color_glyph(own_box(), room);
            }
            PolychromeSprite p;
            // Sprites are placed in device pixels to keep them on the pixel grid, then divided by
            // scale because the scene takes window coordinates.
            p.bounds = { { drawn.origin.x / scale, drawn.origin.y / scale },
                         { drawn.size.width / scale, drawn.size.height / scale } };
            p.tile = cache.sprites[gi]->tile;
            window.paint_polychrome_sprite(p);
        } else {
            auto const& sprite = *cache.sprites[gi];
            MonochromeSprite m;
            m.bounds = { { (whole + sprite.left) / scale, (device_baseline - sprite.top) / scale },
                         { sprite.width / scale, sprite.height / scale } };
            m.tile = sprite.tile;
            m.color = line.runs.empty() ? Rgba::black() : line.runs[run_index].color;
            window.paint_monochrome_sprite(m);
        }
    }
    float x0 = line.x_for_index(start) - x_offset;
    float x1 = line.x_for_index(end) - x_offset;
    // The text is reported once per call, even if all of its glyphs were culled, with the colour
    // of the shaped line's first run.
    window.record_painted_text(line.text.substr(start, end - start),
                               { { origin.x + x0, origin.y }, { x1 - x0, line_height } },
                               line.runs.empty() ? Rgba::black() : line.runs.front().color);
}

// State of a Text held through a shared pointer, so the measure callback can refer to it weakly.
// request_layout fills everything but layout, which prepaint sets for paint. Offsets and highlight
// ranges are byte positions in text.
struct Text::Shared {
    std::string text;
    std::vector<Highlight> highlights;
    TextStyle style;
    TextSystem* text_system { nullptr };
    float line_height { 0 };
    struct Paragraph {
        std::size_t offset;
        std::shared_ptr<ShapedLine const> shaped;
    };
    std::vector<Paragraph> paragraphs;
    Layout layout;

    // Breaks the shaped paragraphs into visual lines for a given width. Both the measure callback
    // and prepaint use it, so the same width gives the same lines in both. Without a width nothing
    // is wrapped or truncated.
    Layout lay_out(std::optional<float> width) const
    {
        Layout out;
        out.line_height = line_height;
        bool wrap = style.white_space == WhiteSpace::Normal && width;
        float widest = 0;
        for (auto const& p : paragraphs) {
            if (wrap) {
                for (auto const& seg : text_system->wrap(*p.shaped, *width)) {
                    out.lines.push_back({ p.shaped, seg.start, seg.end, seg.x_offset, seg.width, p.offset });
                    widest = std::max(widest, seg.width);
                }
            } else {
                auto shaped = p.shaped;
                // truncate may return a different shaped line, so the line's end and width below
                // come from that result and not from the paragraph.
                if (width && style.overflow == TextOverflow::Ellipsis) shaped = text_system->truncate(shaped, *width);
                out.lines.push_back({ shaped, 0, shaped->text.size(), 0, shaped->width, p.offset });
                widest = std::max(widest, shaped->width);
            }
        }
        out.size = { widest, line_height * float(out.lines.size()) };
        return out;
    }
};

// Geometry of a tracked Text as of its last paint. Until the first paint there are no lines, and
// both lookups return nullopt.
struct TextLayoutHandle::State {
    Bounds bounds;
    Text::Layout layout;
    std::vector<float> line_x; // left edge of each visual line after alignment
};

TextLayoutHandle::TextLayoutHandle()
    : m_state(std::make_shared<State>())
{
}

Bounds TextLayoutHandle::bounds() const
{
    return m_state->bounds;
}

float TextLayoutHandle::line_height() const
{
    return m_state->layout.line_height;
}

std::optional<std::size_t> TextLayoutHandle::closest_index_for_point(Point point) const
{
    auto const& s = *m_state;
    // Guards the division by line_height and the lines.size() - 1 below, which would wrap around
    // with no lines.
    if (s.layout.lines.empty() || s.layout.line_height <= 0) return std::nullopt;
    float rel_y = point.y - s.bounds.origin.y;
    // Points above or below the text fall on the first or last line. With a line height of 20, a
    // point 45 below the top is on row 2.
    auto row = std::size_t(std::clamp(std::floor(rel_y / s.layout.line_height), 0.f, float(s.layout.lines.size() - 1)));
    auto const& line = s.layout.lines[row];
    // Goes from window x to x within the shaped paragraph, in which a wrapped line begins at
    // x_offset. The clamp that follows keeps the answer on the chosen visual line.
    float x = point.x - s.line_x[row] + line.x_offset;
    std::size_t index = line.shaped->closest_index_for_x(x);
    index = std::clamp(index, line.start, line.end);
    // A truncated line's ellipsis maps to the end of what is shown.
    index = std::min(index, line.shaped->text.size());
    return line.text_offset + index;
}

std::optional<Point> TextLayoutHandle::position_for_index(std::size_t index) const
{
    auto const& s = *m_state;
    for (std::size_t row = 0; row < s.layout.lines.size(); ++row) {
        auto const& line = s.layout.lines[row];
        // Besides skipping rows that begin after index, this check keeps the unsigned subtraction
        // below from wrapping around.
        if (index < line.text_offset + line.start) continue;
        std::size_t local = index - line.text_offset;
        bool last_of_paragraph = row + 1 == s.layout.lines.size() || s.layout.lines[row + 1].text_offset != line.text_offset;
        if (local < line.end || (local == line.end && last_of_paragraph))
            return Point { s.line_x[row] + line.shaped->x_for_index(local) - line.x_offset,
                           s.bounds.origin.y + float(row) * s.layout.line_height };
    }
    return std::nullopt;
}

Text&& Text::track_layout(TextLayoutHandle const& handle) &&
{
    // The element writes into the handle's state during paint, so the handle can answer after the
    // element is gone.
    m_handle = handle.state();
    return std::move(*this);
}

Text::Text(std::string text, std::vector<Highlight> highlights)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->text = std::move(text);
    m_shared->highlights = std::move(highlights);
}

LayoutId Text::request_layout(Window& window, App&)
{
    auto& s = *m_shared;
    // The inherited text style is copied now, as it stands at this point of the tree walk. paint
    // compares it with the style current then to notice a colour change.
    s.style = window.text_style();
    s.text_system = &window.text_system();
    s.line_height = s.style.line_height_px(window.rem_size());
    s.paragraphs.clear();
    std::string_view all = s.text;
    std::size_t offset = 0;
    // Each newline ends a paragraph and belongs to none, so "ab\ncd" gives paragraphs at offsets 0
    // and 3. Empty text still gives one paragraph, and a trailing newline adds an empty last one.
    for (;;) {
        std::size_t nl = all.find('\n', offset);
        std::size_t end = nl == std::string_view::npos ? all.size() : nl;
        std::string_view paragraph = all.substr(offset, end - offset);
        std::vector<Highlight> local;
        for (auto const& h : s.highlights) {
            if (h.end <= offset || h.start >= end) continue;
            // Clips the highlight to the paragraph and makes it relative to it. In "ab\ncd" a
            // highlight of 1..5 becomes 1..2 in the first paragraph and 0..2 in the second.
            local.push_back({ std::max(h.start, offset) - offset, std::min(h.end, end) - offset, h.style });
        }
        auto runs = runs_for(paragraph, s.style, local);
        s.paragraphs.push_back({ offset, s.text_system->shape_line(paragraph, s.style.font_size, runs) });
        if (nl == std::string_view::npos) break;
        offset = nl + 1;
    }
    // The layout engine keeps the callback, so it holds a weak reference that neither extends the
    // element's life nor dangles; once the text is gone it measures as zero.
    std::weak_ptr<Shared> weak = m_shared;
    Style style;
    return window.layout_engine().add_measured_node(style, [weak](std::optional<float> known, std::optional<float> available) -> Size {
        auto shared = weak.lock();
        if (!shared) return {};
        auto layout = shared->lay_out(known ? known : available);
        // A width fixed by the layout is returned unchanged, even if the lines are narrower; the
        // height follows from the number of lines at that width.
        return { known.value_or(layout.size.width), layout.size.height };
    });
}

void Text::prepaint(Bounds bounds, Window&, App&)
{
    // The measure callback may run with several widths and stores none of its results, so the
    // lines are made again for the final width.
    m_shared->layout = m_shared->lay_out(bounds.size.width);
}

void Text::paint(Bounds bounds, Window& window, App&)
{
    auto const& s = *m_shared;
    TextStyle const& current = window.text_style();
    float y = bounds.origin.y;
    if (m_handle) {
        m_handle->bounds = bounds;
        m_handle->layout = s.layout;
        m_handle->line_x.clear();
    }
    for (auto const& line : s.layout.lines) {
        float x = bounds.origin.x;
        if (s.style.align == TextAlign::Center) x += (bounds.size.width - line.width) / 2;
        if (s.style.align == TextAlign::Right) x += bounds.size.width - line.width;
        if (m_handle) m_handle->line_x.push_back(x);
        // Colour changes from hover styles arrive at paint time; only recolour plain text.
        if (current.color != s.style.color && s.highlights.empty()) {
            // Reshapes with the old runs and a new colour, leaving the shared shaped line
            // untouched. The text is the same, so start and end still apply. Highlighted text is
            // left out because one colour for all runs would erase its highlight colours.
            std::vector<TextRun> runs = line.shaped->runs;
            for (auto& r : runs)
                r.color = current.color;
            auto recoloured = window.text_system().shape_line(line.shaped->text, line.shaped->font_size, runs);
            paint_line(window, *recoloured, { x, y }, s.layout.line_height, line.start, line.end, line.x_offset);
        } else {
            paint_line(window, *line.shaped, { x, y }, s.layout.line_height, line.start, line.end, line.x_offset);
        }
        y += s.layout.line_height;
    }
}

// --- Img ---------------------------------------------------------------------------------------

LayoutId Img::request_layout(Window& window, App&)
{
    auto image = m_image;
    return window.layout_engine().add_measured_node(m_style, [image](std::optional<float> known, std::optional<float>) -> Size {
        if (!image) return {};
        float w = float(image->width()), h = float(image->height());
        // Keeps the aspect ratio when the width is fixed: a 200 by 100 image at width 50 gets
        // height 25. The w > 0 test avoids dividing by zero.
        if (known && w > 0) return { *known, h * *known / w };
        return { w, h };
    });
}

void Img::paint(Bounds bounds, Window& window, App&)
{
    if (!m_image) return;
    float iw = float(m_image->width()), ih = float(m_image->height());
    Bounds target = bounds;
    if (m_fit != ObjectFit::Fill && iw > 0 && ih > 0) {
        float sx = bounds.size.width / iw, sy = bounds.size.height / ih;
        // Contain takes the smaller scale so the whole image fits; the other mode that scales
        // takes the larger so the box is filled. A 200 by 100 image in a 100 by 100 box becomes
        // 100 by 50, moved down 25, or stays 200 by 100, moved left 50 and clipped by the mask
        // below.
        float s = m_fit == ObjectFit::Contain ? std::min(sx, sy) : std::max(sx, sy);
        Size size { iw * s, ih * s };
        target = { { bounds.origin.x + (bounds.size.width - size.width) / 2, bounds.origin.y + (bounds.size.height - size.height) / 2 }, size };
    }
    window.push_content_mask(bounds);
    Corners<float> radii;
    auto r = [&](Length l) { return l.resolve(bounds.size.width, window.rem_size()).value_or(0); };
    radii = { r(m_style.corner_radii.top_left), r(m_style.corner_radii.top_right), r(m_style.corner_radii.bottom_right),
              r(m_style.corner_radii.bottom_left) };
    window.paint_image(target, radii, m_image);
    window.pop_content_mask();
}

// --- Canvas ------------------------------------------------------------------------------------

LayoutId Canvas::request_layout(Window& window, App&)
{
    return window.layout_engine().add_node(m_style, {});
}

void Canvas::prepaint(Bounds bounds, Window& window, App& app)
{
    if (m_prepaint) m_prepaint(bounds, window, app);
}

void Canvas::paint(Bounds bounds, Window& window, App& app)
{
    if (m_paint) m_paint(bounds, window, app);
}

// --- UniformList -------------------------------------------------------------------------------

LayoutId UniformList::request_layout(Window& window, App&)
{
    // The node has no children, so the style alone sizes the list. Rows are laid out in prepaint
    // as separate roots, because which rows are visible depends on the bounds.
    return window.layout_engine().add_node(m_style, {});
}

void UniformList::prepaint(Bounds bounds, Window& window, App& app)
{
    // The id must be pushed before element_state is asked for, so that the scroll state is found
    // under this list's id in the next frame. Each return below pops it again.
    window.push_element_id(m_id);
    if (m_scroll) {
        m_state = m_scroll->state();
    } else {
        auto& slot = window.element_state<std::shared_ptr<ScrollState>>();
        if (!slot) slot = std::make_shared<ScrollState>();
        m_state = slot;
    }
    m_hitbox = window.insert_hitbox(bounds, HitboxBehavior::Normal);
    m_items.clear();
    m_item_layouts.clear();
    m_item_bounds.clear();
    auto& engine = window.layout_engine();
    auto& state = *m_state;
    state.viewport = bounds;
    if (m_count == 0) {
        state.content = { bounds.size.width, 0 };
        state.offset = {};
        window.pop_element_id();
        return;
    }
    // Row 0 sets the height of every row.
    auto probe = m_render(0, 1, window, app);
    float item_height = 0;
    if (!probe.empty()) {
        LayoutId id = probe.front()->request_layout(window, app);
        engine.compute(id, bounds.size, LayoutEngine::RootSizing::FitContent);
        item_height = engine.bounds(id).size.height;
    }
    // The height is a divisor below, so a row without height counts as 1.
    if (item_height <= 0) item_height = 1;
    state.item_height = item_height;
    float total = item_height * float(m_count);
    state.content = { bounds.size.width, total };
    // Scrolls just far enough to show the requested row. With rows of 20, a viewport of 100 and
    // offset 0, row 7 spans 140..160 and moves the offset to 60. A row index past the end means
    // the last row. The request is cleared so later scrolling is not overridden.
    if (state.pending_item) {
        float top = float(std::min(*state.pending_item, m_count - 1)) * item_height;
        if (top < state.offset.y) state.offset.y = top;
        if (top + item_height > state.offset.y + bounds.size.height) state.offset.y = top + item_height - bounds.size.height;
        state.pending_item.reset();
    }
    // Also pulls the offset back after the list got shorter or the viewport taller.
    state.offset.y = std::clamp(state.offset.y, 0.f, std::max(0.f, total - bounds.size.height));
    state.offset.x = 0;

    auto first = std::size_t(std::floor(state.offset.y / item_height));
    // Rounding down for first and up for last includes partly visible rows. With rows of 20,
    // offset 50 and a viewport of 100, first is 2 and last is 8, so rows 2 to 7 are built. A
    // viewport without height can make the range empty.
    auto last = std::min(m_count, std::size_t(std::ceil((state.offset.y + bounds.size.height) / item_height)));
    if (first >= last) {
        window.pop_element_id();
        return;
    }
    m_items = m_render(first, last, window, app);
    window.push_content_mask(bounds);
    for (std::size_t k = 0; k < m_items.size(); ++k) {
        LayoutId id = m_items[k]->request_layout(window, app);
        engine.compute(id, { bounds.size.width, item_height });
        // Row k of the batch is row first + k of the list. In that example row 2 starts at 40 -
        // 50, so 10 above the top edge, where the content mask cuts it.
        Bounds b { { bounds.origin.x, bounds.origin.y + float(first + k) * item_height - state.offset.y },
                   { bounds.size.width, item_height } };
        m_item_layouts.push_back(id);
        m_item_bounds.push_back(b);
        m_items[k]->prepaint(b, window, app);
    }
    window.pop_content_mask();
    window.pop_element_id();
}

void UniformList::paint(Bounds bounds, Window& window, App& app)
{
    window.push_element_id(m_id);
    window.record_element_bounds(m_id, bounds);
    window.begin_element_text(m_id);
    window.push_content_mask(bounds);
    for (std::size_t k = 0; k < m_items.size(); ++k)
        m_items[k]->paint(m_item_bounds[k], window, app);
    window.pop_content_mask();
    auto state = m_state;
    HitboxId hitbox = m_hitbox;
    // The listener outlives this element, so it captures the shared scroll state and the hitbox id
    // instead of this.
    window.on_mouse_event<ScrollWheelEvent>([state, hitbox](ScrollWheelEvent const& e, DispatchPhase phase, Window& w, App&) {
        if (phase != DispatchPhase::Bubble || !w.is_hovered(hitbox) || !state) return;
        float before = state->offset.y;
        float max = std::max(0.f, state->content.height - state->viewport.size.height);
        state->offset.y = std::clamp(state->offset.y - e.delta.pixels(std::max(1.f, state->item_height)).y, 0.f, max);
        // The event is consumed only if the offset really changed. At either end of the list it
        // keeps propagating, so an enclosing scroller can take it.
        if (state->offset.y != before) {
            w.refresh();
            w.stop_propagation();
        }
    });
    window.end_element_text(m_id);
    window.pop_element_id();
}

// --- Deferred and views ------------------------------------------------------------------------

LayoutId Deferred::request_layout(Window& window, App&)
{
    return window.layout_engine().add_node(m_style, {});
}

void Deferred::prepaint(Bounds bounds, Window& window, App&)
{
    // The child is moved to the window, so this element has nothing left to paint. Its own node
    // has no children, so the child's size never affects the layout around it.
    if (m_child) window.defer_draw(std::move(m_child), bounds.origin);
}

namespace {

// Renders the view during request_layout and passes the later passes on to the result. The child's
// layout node is returned as its own, so the view's content takes part in the surrounding layout,
// unlike that of CachedView.
class ViewElement : public Element {
public:
    explicit ViewElement(AnyView view)
        : m_view(std::move(view))
    {
    }
    LayoutId request_layout(Window& window, App& app) override
    {
        window.mark_view_rendered(m_view.entity.id());
        // The view stays the rendering view through the child's request_layout too, because nested
        // elements may do their building there. A missing render function or a null result becomes
        // an empty element, so the later passes can use m_child unchecked.
        window.push_rendering_view(m_view.entity.id());
        m_child = m_view.render ? m_view.render(window, app) : empty_element();
        if (!m_child) m_child = empty_element();
        auto id = m_child->request_layout(window, app);
        window.pop_rendering_view();
        return id;
    }
    void prepaint(Bounds bounds, Window& window, App& app) override { m_child->prepaint(bounds, window, app); }
    void paint(Bounds bounds, Window& window, App& app) override { m_child->paint(bounds, window, app); }

private:
    AnyView m_view;
    AnyElement m_child;
};

}

AnyElement view_element(AnyView view)
{
    return std::make_unique<ViewElement>(std::move(view));
}

LayoutId CachedView::request_layout(Window& window, App&)
{
    window.mark_view_rendered(m_view.entity.id());
    // Rendering is put off until prepaint, so the text style inherited here is saved and pushed
    // again there. The node is sized by m_style alone, as no content exists yet.
    m_text_style = window.text_style();
    return window.layout_engine().add_node(m_style, {});
}

void CachedView::prepaint(Bounds bounds, Window& window, App& app)
{
    auto const id = m_view.entity.id();
    window.push_text_style(m_text_style);
    // Decides between replaying the recorded view and rendering it again. paint follows the same
    // decision through m_replay, so prepaint must run first. On a replay no child is built.
    m_replay = window.begin_cached_view(id, bounds);
    if (m_replay) {
        window.replay_cached_view_prepaint(id);
        window.pop_text_style();
        return;
    }
    window.record_cached_view_prepaint_begin(id, bounds, m_view);
    window.push_rendering_view(id);
    m_child = m_view.render ? m_view.render(window, app) : empty_element();
    if (!m_child) m_child = empty_element();
    m_child_layout = m_child->request_layout(window, app);
    window.pop_rendering_view();
    window.layout_engine().compute(m_child_layout, bounds.size);
    // The child was computed as a layout root of its own, so its bounds are moved by this
    // element's origin to reach window coordinates; paint applies the same shift.
    m_child->prepaint(window.layout_engine().bounds(m_child_layout).offset(bounds.origin), window, app);
    window.record_cached_view_prepaint_end(id);
    window.pop_text_style();
}

void CachedView::paint(Bounds bounds, Window& window, App& app)
{
    auto const id = m_view.entity.id();
    if (m_replay) {
        window.replay_cached_view_paint(id);
        return;
    }
    if (!m_child) return;
    window.record_cached_view_paint_begin(id);
    m_child->paint(window.layout_engine().bounds(m_child_layout).offset(bounds.origin), window, app);
    window.record_cached_view_paint_end(id);
}

}
