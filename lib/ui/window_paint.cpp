// The window's painting calls: the style stacks a paint pass pushes and pops (text style, content
// mask, opacity, element ids), and the primitives it adds to the next scene, faded by the opacity.

#include "ui/window.hpp"

#include <algorithm>
#include <cmath>

namespace ui {

// --- Style stacks ------------------------------------------------------------------------------

void Window::push_text_style(TextStyleRefinement const& refinement)
{
    // Each entry is a complete style, the current one with the refinement applied, so a pop needs
    // nothing undone.
    TextStyle next = m_text_styles.back();
    refinement.apply_to(next, m_rem_size);
    m_text_styles.push_back(std::move(next));
}

void Window::pop_text_style()
{
    // The bottom entry stays even after a surplus pop, because the pushes read back() without
    // checking.
    if (m_text_styles.size() > 1) m_text_styles.pop_back();
}

void Window::push_content_mask(Bounds bounds)
{
    // An inner mask can narrow the outer one but not widen it: 50 to 150 pushed inside 0 to 100
    // clips to 50 to 100.
    m_content_masks.push_back(ContentMask { m_content_masks.back().bounds.intersect(bounds) });
}

void Window::pop_content_mask()
{
    if (m_content_masks.size() > 1) m_content_masks.pop_back();
}

void Window::push_opacity(float opacity)
{
    // Opacities multiply, so 0.5 inside 0.5 paints at 0.25. The clamp stops a child from being
    // more opaque than its parent.
    m_opacities.push_back(m_opacities.back() * std::clamp(opacity, 0.f, 1.f));
}

void Window::pop_opacity()
{
    if (m_opacities.size() > 1) m_opacities.pop_back();
}

void Window::push_element_id(ElementId const& id)
{
    // Unlike the style stacks this one may be empty, and a fixed value then stands in for the
    // parent.
    std::uint64_t parent = m_global_ids.empty() ? 0x84222325cbf29ce4ull : m_global_ids.back();
    // The parent's hash is mixed in, so that one id used under two parents gives different global
    // ids.
    std::uint64_t h = parent ^ (ElementIdHash()(id) + 0x9e3779b97f4a7c15ull + (parent << 6) + (parent >> 2));
    m_global_ids.push_back(h);
}

void Window::pop_element_id()
{
    if (!m_global_ids.empty()) m_global_ids.pop_back();
}

void Window::record_element_bounds(ElementId const& id, Bounds bounds)
{
    // The map keeps the first bounds of an id, while the log takes every call, repeats included.
    m_next.element_bounds.try_emplace(id, bounds);
    m_next.bounds_log.emplace_back(id, bounds);
}

void Window::begin_element_text(ElementId const& id)
{
    // An end of -1 marks the range as still open. A repeated id neither restarts the range nor
    // enters the log again.
    if (m_next.element_text.try_emplace(id, TextRange { m_next.texts.size(), std::size_t(-1) }).second)
        m_next.text_log.push_back(id);
}

void Window::end_element_text(ElementId const& id)
{
    auto it = m_next.element_text.find(id);
    // The first end closes the range; later ones for the same id leave it alone.
    if (it != m_next.element_text.end() && it->second.end == std::size_t(-1)) it->second.end = m_next.texts.size();
}

std::optional<Bounds> Window::element_bounds(ElementId const& id) const
{
    // Reads the last rendered frame, so bounds recorded for the next one are not found here yet.
    auto it = m_rendered.element_bounds.find(id);
    if (it == m_rendered.element_bounds.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> Window::painted_text(ElementId const& id) const
{
    auto it = m_rendered.element_text.find(id);
    if (it == m_rendered.element_text.end()) return std::nullopt;
    std::string out;
    // A range left open ends at -1, the largest index, and is cut to the end of the list here. An
    // element without texts gives an empty string, an unknown one nullopt.
    auto end = std::min(it->second.end, m_rendered.texts.size());
    for (std::size_t i = it->second.begin; i < end; ++i) {
        if (i > it->second.begin) out += '\n';
        out += m_rendered.texts[i].text.get();
    }
    return out;
}

// --- Painting ----------------------------------------------------------------------------------

namespace {
Rgba faded(Rgba c, float opacity)
{
    c.a *= opacity;
    return c;
}
}

void Window::report_content_move(Bounds area, float distance)
{
    // A copy moves whole device pixels: the area grows to them (what it then takes in must still
    // look the same there, which the scenes tell), the distance must be whole already.
    float const s = m_scale_factor;
    float const moved = distance * s;
    // At scale 1.5 a distance of 10 is 15 device pixels and passes, while 5 is 7.5 and is ignored,
    // leaving any earlier move in place.
    if (distance == 0 || std::abs(moved - std::round(moved)) > 1e-3f) return;
    // At scale 2 a left edge of 5.3 goes out to 5 and a right edge of 7.3 to 7.5. The small
    // tolerance keeps an edge that misses a whole pixel by rounding error from growing by another
    // one.
    float const left = std::floor(area.left() * s + 1e-3f) / s, top = std::floor(area.top() * s + 1e-3f) / s;
    float const right = std::ceil(area.right() * s - 1e-3f) / s, bottom = std::ceil(area.bottom() * s - 1e-3f) / s;
    m_content_move = ContentMove { { { left, top }, { right - left, bottom - top } }, std::round(moved) / s };
}

void Window::paint_quad(Quad quad)
{
    float o = opacity();
    quad.background = faded(quad.background, o);
    quad.border_color = faded(quad.border_color, o);
    // The current mask replaces whatever the caller put in the primitive, here and in the other
    // painting calls.
    quad.content_mask = content_mask();
    m_scene.insert(quad);
}

void Window::paint_shadows(Bounds bounds, Corners<float> radii, std::span<BoxShadow const> shadows)
{
    for (auto const& s : shadows) {
        Shadow shadow;
        // Spread grows the box on all sides after the offset: x 10 and width 20 with offset 2 and
        // spread 3 give x 9 and width 26. Blur is passed on separately and not added to these
        // bounds.
        shadow.bounds = { { bounds.origin.x + s.offset.x - s.spread_radius, bounds.origin.y + s.offset.y - s.spread_radius },
                          { bounds.size.width + 2 * s.spread_radius, bounds.size.height + 2 * s.spread_radius } };
        shadow.corner_radii = radii;
        shadow.color = faded(s.color, opacity());
        shadow.blur_radius = s.blur_radius;
        shadow.content_mask = content_mask();
        m_scene.insert(shadow);
    }
}

void Window::paint_underline(Underline underline)
{
    underline.color = faded(underline.color, opacity());
    underline.content_mask = content_mask();
    m_scene.insert(underline);
}

void Window::paint_monochrome_sprite(MonochromeSprite sprite)
{
    sprite.color = faded(sprite.color, opacity());
    sprite.content_mask = content_mask();
    m_scene.insert(sprite);
}

void Window::paint_polychrome_sprite(PolychromeSprite sprite)
{
    // There is no single colour to fade, so the sprite's own opacity is scaled instead.
    sprite.opacity *= opacity();
    sprite.content_mask = content_mask();
    m_scene.insert(sprite);
}

void Window::paint_image(Bounds bounds, Corners<float> radii, std::shared_ptr<RenderImage const> image)
{
    ImageSprite sprite;
    sprite.bounds = bounds;
    sprite.corner_radii = radii;
    sprite.opacity = opacity();
    sprite.image = std::move(image);
    sprite.content_mask = content_mask();
    m_scene.insert(std::move(sprite));
}

// Element text ranges are taken from the length of this list, so an element's texts must be
// recorded between its begin_element_text and end_element_text. The colour is stored as given,
// without the current opacity.
void Window::record_painted_text(std::string text, Bounds bounds, Rgba color)
{
    m_next.texts.push_back({ std::move(text), bounds, color });
}

}
