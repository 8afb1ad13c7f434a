#pragma once
// The leaf and special elements: text (plain or with highlighted byte ranges), images, canvases
// for custom painting, uniform virtualised lists, deferred top-layer children and views.

#include "ui/div.hpp"
#include "ui/element.hpp"
#include "ui/styled.hpp"
#include "ui/text_system.hpp"
#include "ui/window.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

// Style changes for a byte range of a text element.
struct HighlightStyle {
    std::optional<Rgba> color;
    std::optional<Rgba> background;
    std::optional<FontWeight> font_weight;
    std::optional<FontStyle> font_style;
    std::optional<UnderlineStyle> underline;
    std::optional<Rgba> strikethrough;
};

struct Highlight {
    std::size_t start { 0 };
    std::size_t end { 0 };
    HighlightStyle style;
};

// What a text element laid out in its last frame, for hit testing by the view that drew it.
// Shared between the view (which keeps the handle) and the element (which fills it when painted).
class TextLayoutHandle {
public:
    TextLayoutHandle();
    // Window position of the element's box (empty before the first paint).
    [[nodiscard]] Bounds bounds() const;
    // The byte index in the element's text nearest to `point` (lines by y, characters by x).
    [[nodiscard]] std::optional<std::size_t> closest_index_for_point(Point point) const;
    // The top-left of the character at byte `index`, in window coordinates.
    [[nodiscard]] std::optional<Point> position_for_index(std::size_t index) const;
    [[nodiscard]] float line_height() const;

    struct State;
    [[nodiscard]] std::shared_ptr<State> const& state() const { return m_state; }

private:
    std::shared_ptr<State> m_state;
};

// A text element: paragraphs split at "\n", wrapped to the width unless the inherited style says
// nowrap, and cut with "…" when it also says ellipsis. Takes the text style of its ancestors.
class Text : public Element {
public:
    explicit Text(std::string text, std::vector<Highlight> highlights = {});
    // Publishes the laid-out lines to `handle` at paint.
    Text&& track_layout(TextLayoutHandle const& handle) &&;

    LayoutId request_layout(Window& window, App& app) override;
    void prepaint(Bounds bounds, Window& window, App& app) override;
    void paint(Bounds bounds, Window& window, App& app) override;

    // One visual line as laid out for the last bounds.
    struct Line {
        std::shared_ptr<ShapedLine const> shaped;
        std::size_t start { 0 };
        std::size_t end { 0 };
        float x_offset { 0 };
        float width { 0 };
        std::size_t text_offset { 0 }; // byte offset of the shaped line in the whole text
    };
    // Laid-out lines for `width`; queries for hit testing by views.
    struct Layout {
        std::vector<Line> lines;
        float line_height { 0 };
        Size size;
    };

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<TextLayoutHandle::State> m_handle;
};

[[nodiscard]] inline Text text(std::string s) { return Text(std::move(s)); }
[[nodiscard]] inline Text styled_text(std::string s, std::vector<Highlight> highlights)
{
    return Text(std::move(s), std::move(highlights));
}

// Builds the runs of `text` from a base style and highlights (for views that shape text
// themselves, e.g. a pane painting its grid through a canvas).
[[nodiscard]] std::vector<TextRun> runs_for(std::string_view text, TextStyle const& base, std::span<Highlight const> highlights);

// Paints bytes [start, end) of `line` at `origin` (top-left of a line box `line_height` tall),
// shifting left by `x_offset` (the segment's start in the shaped line): backgrounds, glyphs,
// underlines and strikethroughs.
void paint_line(Window& window, ShapedLine const& line, Point origin, float line_height,
                std::size_t start = 0, std::size_t end = std::string::npos, float x_offset = 0);

enum class ObjectFit { Fill, Contain, Cover };

class Img : public Element, public Styled<Img> {
public:
    explicit Img(std::shared_ptr<RenderImage const> image)
        : m_image(std::move(image))
    {
    }
    Img&& object_fit(ObjectFit fit) &&
    {
        m_fit = fit;
        return std::move(*this);
    }
    LayoutId request_layout(Window& window, App& app) override;
    void paint(Bounds bounds, Window& window, App& app) override;

private:
    std::shared_ptr<RenderImage const> m_image;
    ObjectFit m_fit { ObjectFit::Contain };
};

[[nodiscard]] inline Img img(std::shared_ptr<RenderImage const> image) { return Img(std::move(image)); }

// Custom painting: `paint(bounds, window, app)` draws with the window's paint_* calls and may
// register listeners and hitboxes; `prepaint` (optional) runs in the prepaint pass.
class Canvas : public Element, public Styled<Canvas> {
public:
    using PaintFunction = std::function<void(Bounds, Window&, App&)>;
    Canvas(PaintFunction prepaint, PaintFunction paint)
        : m_prepaint(std::move(prepaint))
        , m_paint(std::move(paint))
    {
    }
    LayoutId request_layout(Window& window, App& app) override;
    void prepaint(Bounds bounds, Window& window, App& app) override;
    void paint(Bounds bounds, Window& window, App& app) override;

private:
    PaintFunction m_prepaint;
    PaintFunction m_paint;
};

[[nodiscard]] inline Canvas canvas(Canvas::PaintFunction paint) { return Canvas(nullptr, std::move(paint)); }
[[nodiscard]] inline Canvas canvas(Canvas::PaintFunction prepaint, Canvas::PaintFunction paint)
{
    return Canvas(std::move(prepaint), std::move(paint));
}

// A list of `count` rows of equal height of which only the visible ones are built. The height is
// measured from row 0. Wheel events scroll it; a ScrollHandle lets the view scroll it too.
class UniformList : public Element, public Styled<UniformList> {
public:
    using RenderRange = std::function<std::vector<AnyElement>(std::size_t begin, std::size_t end, Window&, App&)>;
    UniformList(ElementId id, std::size_t count, RenderRange render)
        : m_id(std::move(id))
        , m_count(count)
        , m_render(std::move(render))
    {
    }
    UniformList&& track_scroll(ScrollHandle const& handle) &&
    {
        m_scroll = handle;
        return std::move(*this);
    }
    LayoutId request_layout(Window& window, App& app) override;
    void prepaint(Bounds bounds, Window& window, App& app) override;
    void paint(Bounds bounds, Window& window, App& app) override;

private:
    ElementId m_id;
    std::size_t m_count;
    RenderRange m_render;
    std::optional<ScrollHandle> m_scroll;
    std::shared_ptr<ScrollState> m_state;
    std::vector<AnyElement> m_items;
    std::vector<LayoutId> m_item_layouts;
    std::vector<Bounds> m_item_bounds;
    HitboxId m_hitbox { 0 };
};

[[nodiscard]] inline UniformList uniform_list(ElementId id, std::size_t count, UniformList::RenderRange render)
{
    return UniformList(std::move(id), count, std::move(render));
}

// Lays out in place like an empty box (style it to place it), then paints `child` at its origin
// after the whole tree: above everything and outside every ancestor's clip.
class Deferred : public Element, public Styled<Deferred> {
public:
    explicit Deferred(AnyElement child)
        : m_child(std::move(child))
    {
    }
    LayoutId request_layout(Window& window, App& app) override;
    void prepaint(Bounds bounds, Window& window, App& app) override;

private:
    AnyElement m_child;
};

[[nodiscard]] inline Deferred deferred(AnyElement child) { return Deferred(std::move(child)); }

// Renders a view's element tree in place; the view's notify repaints the window.
[[nodiscard]] AnyElement view_element(AnyView view);
template<typename V>
[[nodiscard]] AnyElement view(Entity<V> const& entity)
{
    return view_element(make_view(entity));
}

// A view laid out as one box of its own style (its content does not size it) whose painting is
// kept: while neither it nor a view inside it is notified, and the window is not refreshed as a
// whole, a frame replays what it painted last time at the same bounds instead of rendering it.
// Everything the view shows must therefore reach it through its own notify. A change that only
// its own painting shows may use `Context::repaint`: the view is drawn again alone, into the last
// frame, and nothing around it renders.
class CachedView : public Element, public Styled<CachedView> {
public:
    explicit CachedView(AnyView view)
        : m_view(std::move(view))
    {
    }
    // For a window redrawing this view alone at its last place, without the layout pass of the
    // elements around it: the text style those elements passed down.
    void inherit_text_style(TextStyle style) { m_text_style = std::move(style); }
    LayoutId request_layout(Window& window, App& app) override;
    void prepaint(Bounds bounds, Window& window, App& app) override;
    void paint(Bounds bounds, Window& window, App& app) override;

private:
    AnyView m_view;
    AnyElement m_child;
    LayoutId m_child_layout { 0 };
    bool m_replay { false };
    // Inherited at layout time; ancestors push text styles while laying out and painting, not
    // while prepainting, when the view renders.
    TextStyle m_text_style;
};

template<typename V>
[[nodiscard]] CachedView cached_view(Entity<V> const& entity)
{
    return CachedView(make_view(entity));
}

}
