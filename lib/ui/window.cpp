#include "ui/window.hpp"

#include "sys/stage_trace.hpp"
#include "ui/content_move.hpp"
#include "ui/damage.hpp"
#include "ui/elements.hpp"
#include "ui/text_system.hpp"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {
constexpr auto double_click_interval = std::chrono::milliseconds(500);
constexpr float double_click_distance = 4;
constexpr auto pending_key_timeout = std::chrono::seconds(1);
}

void Window::Frame::clear()
{
    hitboxes.clear();
    mouse_listeners.clear();
    hover_listeners.clear();
    dispatch_nodes.clear();
    element_bounds.clear();
    element_text.clear();
    texts.clear();
    views.clear();
    view_parents.clear();
    state_keys.clear();
    bounds_log.clear();
    text_log.clear();
    view_log.clear();
}

Window::Window(App& app, WindowId id)
    : m_app(app)
    , m_id(id)
    , m_self(std::make_shared<Window*>(this))
{
}

Window::~Window()
{
    m_self.reset();
}

void Window::attach(std::unique_ptr<PlatformWindow> native, WindowOptions const& options)
{
    m_platform_window = std::move(native);
    m_content_size = m_platform_window->content_size();
    m_scale_factor = m_platform_window->scale_factor();
    m_active = m_platform_window->is_active();
    m_title = options.title;
}

void Window::set_root(AnyView root)
{
    m_root = std::move(root);
    refresh();
}

Bounds Window::bounds() const
{
    return m_platform_window->bounds();
}

WindowAppearance Window::appearance() const
{
    return m_platform_window->appearance();
}

void Window::set_title(std::string_view title)
{
    if (title == m_title) return;
    m_title = std::string(title);
    m_platform_window->set_title(title);
}

void Window::set_text_input_area(Bounds area)
{
    if (m_text_input_area == area) return;
    m_text_input_area = area;
    m_platform_window->set_text_input_area(area);
}

void Window::set_background_appearance(WindowBackgroundAppearance appearance)
{
    m_platform_window->set_background_appearance(appearance);
}

void Window::activate() { m_platform_window->activate(); }
void Window::minimize() { m_platform_window->minimize(); }
void Window::zoom() { m_platform_window->zoom(); }
void Window::toggle_fullscreen() { m_platform_window->toggle_fullscreen(); }
bool Window::is_fullscreen() const { return m_platform_window->is_fullscreen(); }
bool Window::is_maximized() const { return m_platform_window->is_maximized(); }

void Window::close()
{
    if (m_closed) return;
    m_closed = true;
    m_app.window_closed(m_id);
}

void Window::refresh()
{
    // Whatever changed may show in any view: no cached view replays its last painting.
    m_refreshed = true;
    request_frame();
}

void Window::request_frame()
{
    m_dirty = true;
    if (!m_closed && m_platform_window && !m_drawing) {
        m_frame_asked = true;
        m_platform_window->request_frame();
    }
}

void Window::set_rem_size(float px)
{
    if (px == m_rem_size) return;
    m_rem_size = px;
    refresh();
}

TextSystem& Window::text_system()
{
    return m_app.text_system();
}

void Window::entity_notified(EntityId id)
{
    if (!m_rendered.views.contains(id) && id != m_root.entity.id()) return;
    mark_notified(id);
    request_frame();
}

void Window::mark_notified(EntityId id)
{
    // The view draws afresh, and so does every view that holds it: their paintings contain its.
    for (EntityId v = id;;) {
        if (!m_notified_views.insert(v).second) break;
        auto parent = m_rendered.view_parents.find(v);
        if (parent == m_rendered.view_parents.end()) break;
        v = parent->second;
    }
}

void Window::entity_repainted(EntityId id)
{
    if (!m_rendered.views.contains(id)) return;
    auto record = m_view_records.find(id);
    if (record == m_view_records.end() || !record->second.complete || record->second.frame != m_frame_count) {
        // Not a cached view with a painting of the last frame to patch: the frame renders.
        entity_notified(id);
        return;
    }
    m_repainted_views.insert(id);
    request_frame();
}

void Window::mark_view_rendered(EntityId id)
{
    m_next.views.insert(id);
    if (!m_view_stack.empty() && m_view_stack.back() != id) m_next.view_parents.try_emplace(id, m_view_stack.back());
    m_next.view_log.push_back(id);
}

void Window::appearance_changed()
{
    on_appearance_changed();
}

void Window::release_image(ImageId id)
{
    m_released_images.push_back(id);
    refresh();
}

// --- Frames ------------------------------------------------------------------------------------

void Window::draw_if_needed()
{
    if (!m_dirty || m_closed || m_drawing) return;
    auto const started = std::chrono::steady_clock::now();
    draw_frame();
    m_app.m_last_frame_cost = std::chrono::steady_clock::now() - started;
}

void Window::reset_frame_state()
{
    m_next.clear();
    m_layout.clear();
    m_layout.set_rem_size(m_rem_size);
    m_deferred.clear();
    TextStyle base;
    base.font_size = m_rem_size;
    m_text_styles.assign(1, base);
    Bounds window_bounds { {}, m_content_size };
    m_content_masks.assign(1, ContentMask { window_bounds });
    m_opacities.assign(1, 1.f);
    m_global_ids.clear();
    m_dispatch_stack.clear();
    m_view_stack.clear();
    m_replayed_views = 0;
    m_scene.clear();
    m_scene.scale_factor = m_scale_factor;
}

void Window::draw_frame()
{
    sys::mark_stage("frame.begin");
    m_drawing = true;
    m_dirty = false;
    // The last scene stays for comparison: it is what the platform shows (or looks the same).
    std::swap(m_scene, m_previous_scene);
    auto const repainted = std::exchange(m_repainted_views, {});
    m_spliced_damage.reset();
    bool spliced = false;
    if (!m_refreshed && m_notified_views.empty() && !repainted.empty()) {
        spliced = splice_frame(repainted);
        if (spliced) ++m_spliced_frame_count;
    }
    if (!spliced) {
        for (EntityId id : repainted)
            mark_notified(id);
        build_frame();
    }
    m_scene.released_images = std::move(m_released_images);
    m_released_images.clear();
    finish_frame(spliced ? FrameKind::Spliced : FrameKind::Built);
}

void Window::build_frame()
{
    reset_frame_state();
    m_refreshed_this_frame = m_refreshed;
    m_refreshed = false;
    m_notified_this_frame = std::move(m_notified_views);
    m_notified_views.clear();
    Bounds const window_bounds { {}, m_content_size };
    TextStyle const base = m_text_styles.front();

    m_app.batch([&] {
        AnyElement root = m_root.render ? view_element(m_root) : empty_element();
        LayoutId root_layout = root->request_layout(*this, m_app);
        m_layout.compute(root_layout, m_content_size);
        Bounds root_bounds = m_layout.bounds(root_layout);
        root->prepaint(root_bounds, *this, m_app);

        // A drag preview sits above everything, its origin at the pointer minus the grab offset.
        if (m_drag && m_drag->preview)
            defer_draw(view_element(*m_drag->preview), m_drag->position - m_drag->grab_offset);

        // Deferred elements escape every clip; each may defer further ones.
        for (std::size_t i = 0; i < m_deferred.size(); ++i) {
            m_content_masks.assign(1, ContentMask { window_bounds });
            m_opacities.assign(1, 1.f);
            m_text_styles.assign(1, base);
            LayoutId id = m_deferred[i].element->request_layout(*this, m_app);
            m_layout.compute(id, m_content_size, LayoutEngine::RootSizing::FitContent);
            m_deferred[i].layout = id;
            Bounds b = m_layout.bounds(id).offset(m_deferred[i].origin);
            m_deferred[i].element->prepaint(b, *this, m_app);
        }

        m_content_masks.assign(1, ContentMask { window_bounds });
        m_opacities.assign(1, 1.f);
        m_text_styles.assign(1, base);
        root->paint(root_bounds, *this, m_app);
        for (auto& d : m_deferred) {
            m_content_masks.assign(1, ContentMask { window_bounds });
            m_opacities.assign(1, 1.f);
            m_text_styles.assign(1, base);
            Bounds b = m_layout.bounds(d.layout).offset(d.origin);
            d.element->paint(b, *this, m_app);
        }
        m_deferred.clear();
    });
}

void Window::finish_frame(FrameKind kind)
{
    m_rendered = std::move(m_next);
    m_next = Frame {};
    ++m_frame_count;
    // A record points into this frame's scene and records: those of views not drawn now are gone.
    std::erase_if(m_view_records, [this](auto const& entry) { return entry.second.frame != m_frame_count || !entry.second.complete; });
    m_replaying.clear();
    m_notified_this_frame.clear();
    std::erase_if(m_element_states, [this](auto const& entry) { return entry.second.used_in_frame < m_frame_count; });
    m_drawing = false;
    // The text system keeps the lines shaped in this frame and the last: a spliced frame shapes
    // only its redrawn views' lines, and ending it would soon drop those of the chrome around
    // them, to be shaped again by the next frame that renders it.
    if (kind == FrameKind::Built) m_app.text_system().end_frame();
    // A frame that looks like the last one is neither drawn nor presented: a key press that
    // changes nothing visible, a notify that repaints the same text, a steady cursor.
    auto const move = std::exchange(m_content_move, std::nullopt);
    m_scene.move.reset();
    if (m_has_previous_scene && m_previous_content_size == m_content_size) {
        if (move) {
            // The whole scene is compared: whatever else paints over the moved area decides too.
            m_scene.damage = moved_scene_damage(m_previous_scene, m_scene, *move, m_shifted_scene);
            if (m_scene.damage) m_scene.move = move;
        }
        if (!m_scene.move)
            m_scene.damage = m_spliced_damage ? std::move(m_spliced_damage) : scene_damage(m_previous_scene, m_scene);
    }
    m_spliced_damage.reset();
    m_has_previous_scene = true;
    m_previous_content_size = m_content_size;
    bool const unchanged = m_scene.damage && m_scene.damage->empty() && m_scene.released_images.empty();
    sys::mark_stage(unchanged ? "frame.same" : "frame.built");
    if (!unchanged) {
        ++m_presented_frame_count;
        m_platform_window->draw(m_scene);
    }
    update_hover_and_cursor(false);
    // Something changed while this frame was being built (a view notified from its render or
    // a deferred effect): ask for the next one rather than leave the change unpainted.
    if (m_dirty && !m_closed) {
        m_frame_asked = true;
        m_platform_window->request_frame();
    }
}

void Window::present_again()
{
    if (m_closed || !m_has_previous_scene) return;
    // Whatever the platform showed may be gone: the last frame is drawn whole.
    m_scene.damage.reset();
    m_scene.move.reset();
    m_scene.released_images.clear();
    ++m_presented_frame_count;
    m_platform_window->draw(m_scene);
}

void Window::defer_draw(AnyElement element, Point origin)
{
    m_deferred.push_back({ std::move(element), origin, 0 });
}

// --- Style stacks ------------------------------------------------------------------------------

void Window::push_text_style(TextStyleRefinement const& refinement)
{
    TextStyle next = m_text_styles.back();
    refinement.apply_to(next, m_rem_size);
    m_text_styles.push_back(std::move(next));
}

void Window::pop_text_style()
{
    if (m_text_styles.size() > 1) m_text_styles.pop_back();
}

void Window::push_content_mask(Bounds bounds)
{
    m_content_masks.push_back(ContentMask { m_content_masks.back().bounds.intersect(bounds) });
}

void Window::pop_content_mask()
{
    if (m_content_masks.size() > 1) m_content_masks.pop_back();
}

void Window::push_opacity(float opacity)
{
    m_opacities.push_back(m_opacities.back() * std::clamp(opacity, 0.f, 1.f));
}

void Window::pop_opacity()
{
    if (m_opacities.size() > 1) m_opacities.pop_back();
}

void Window::push_element_id(ElementId const& id)
{
    std::uint64_t parent = m_global_ids.empty() ? 0x84222325cbf29ce4ull : m_global_ids.back();
    std::uint64_t h = parent ^ (ElementIdHash()(id) + 0x9e3779b97f4a7c15ull + (parent << 6) + (parent >> 2));
    m_global_ids.push_back(h);
}

void Window::pop_element_id()
{
    if (!m_global_ids.empty()) m_global_ids.pop_back();
}

void Window::record_element_bounds(ElementId const& id, Bounds bounds)
{
    m_next.element_bounds.try_emplace(id, bounds);
    m_next.bounds_log.emplace_back(id, bounds);
}

void Window::begin_element_text(ElementId const& id)
{
    if (m_next.element_text.try_emplace(id, TextRange { m_next.texts.size(), std::size_t(-1) }).second)
        m_next.text_log.push_back(id);
}

void Window::end_element_text(ElementId const& id)
{
    auto it = m_next.element_text.find(id);
    if (it != m_next.element_text.end() && it->second.end == std::size_t(-1)) it->second.end = m_next.texts.size();
}

std::optional<Bounds> Window::element_bounds(ElementId const& id) const
{
    auto it = m_rendered.element_bounds.find(id);
    if (it == m_rendered.element_bounds.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> Window::painted_text(ElementId const& id) const
{
    auto it = m_rendered.element_text.find(id);
    if (it == m_rendered.element_text.end()) return std::nullopt;
    std::string out;
    auto end = std::min(it->second.end, m_rendered.texts.size());
    for (std::size_t i = it->second.begin; i < end; ++i) {
        if (i > it->second.begin) out += '\n';
        out += m_rendered.texts[i].text;
    }
    return out;
}

// --- Cached views ------------------------------------------------------------------------------

Window::LogMarks Window::log_marks() const
{
    return { m_next.state_keys.size(), m_next.bounds_log.size(), m_next.text_log.size(), m_next.view_log.size() };
}

Window::ListMarks Window::list_marks() const
{
    return { m_next.mouse_listeners.size(), m_next.hover_listeners.size(), m_next.dispatch_nodes.size(),
             m_next.texts.size() };
}

bool Window::begin_cached_view(EntityId id, Bounds bounds)
{
    if (m_refreshed_this_frame || m_notified_this_frame.contains(id)) return false;
    auto it = m_view_records.find(id);
    if (it == m_view_records.end()) return false;
    auto const& r = it->second;
    // Listeners captured the indices of the hitboxes: they must come out the same.
    bool const same = r.complete && r.frame == m_frame_count && r.bounds == bounds && r.mask == content_mask()
        && r.opacity == opacity() && r.global_id == current_global_id() && r.hitboxes_begin == m_next.hitboxes.size()
        && r.text_style == text_style();
    if (!same) return false;
    m_replaying.insert_or_assign(id, r);
    return true;
}

void Window::replay_logs(LogMarks const& begin, LogMarks const& end, InnerRecords inner_records)
{
    for (auto i = begin.states; i < end.states && i < m_rendered.state_keys.size(); ++i) {
        auto key = m_rendered.state_keys[i];
        if (auto slot = m_element_states.find(key); slot != m_element_states.end()) slot->second.used_in_frame = m_frame_count + 1;
        m_next.state_keys.push_back(key);
    }
    for (auto i = begin.bounds; i < end.bounds && i < m_rendered.bounds_log.size(); ++i) {
        auto const& [element, b] = m_rendered.bounds_log[i];
        m_next.element_bounds.try_emplace(element, b);
        m_next.bounds_log.emplace_back(element, b);
    }
    for (auto i = begin.views; i < end.views && i < m_rendered.view_log.size(); ++i) {
        auto view = m_rendered.view_log[i];
        m_next.views.insert(view);
        if (auto parent = m_rendered.view_parents.find(view); parent != m_rendered.view_parents.end())
            m_next.view_parents.try_emplace(view, parent->second);
        m_next.view_log.push_back(view);
        // A cached view inside is now painted at other indices: it records afresh next time.
        if (inner_records == InnerRecords::Invalidate)
            if (auto inner = m_view_records.find(view); inner != m_view_records.end()) inner->second.complete = false;
    }
}

void Window::replay_cached_view_prepaint(EntityId id)
{
    auto const old = m_replaying.at(id);
    record_cached_view_prepaint_begin(id, old.bounds, old.view);
    m_next.hitboxes.insert(m_next.hitboxes.end(), m_rendered.hitboxes.begin() + std::ptrdiff_t(old.hitboxes_begin),
                           m_rendered.hitboxes.begin() + std::ptrdiff_t(old.hitboxes_end));
    replay_logs(old.first_begin, old.first_end);
    record_cached_view_prepaint_end(id);
}

void Window::replay_cached_view_paint(EntityId id)
{
    auto const old = m_replaying.at(id);
    record_cached_view_paint_begin(id);
    m_scene.append(m_previous_scene, old.scene_begin, old.scene_end, old.order_begin, old.order_end);
    auto copy = [](auto& to, auto const& from, std::size_t begin, std::size_t end) {
        to.insert(to.end(), from.begin() + std::ptrdiff_t(begin), from.begin() + std::ptrdiff_t(end));
    };
    copy(m_next.mouse_listeners, m_rendered.mouse_listeners, old.lists_begin.mouse, old.lists_end.mouse);
    copy(m_next.hover_listeners, m_rendered.hover_listeners, old.lists_begin.hover, old.lists_end.hover);
    auto const dispatch_base = m_next.dispatch_nodes.size();
    int const outer = m_dispatch_stack.empty() ? -1 : m_dispatch_stack.back();
    for (auto i = old.lists_begin.dispatch; i < old.lists_end.dispatch; ++i) {
        DispatchNode node = m_rendered.dispatch_nodes[i];
        node.parent = node.parent >= int(old.lists_begin.dispatch) ? node.parent - int(old.lists_begin.dispatch) + int(dispatch_base) : outer;
        m_next.dispatch_nodes.push_back(std::move(node));
    }
    auto const texts_base = m_next.texts.size();
    copy(m_next.texts, m_rendered.texts, old.lists_begin.texts, old.lists_end.texts);
    for (auto i = old.paint_begin.text_ids; i < old.paint_end.text_ids; ++i) {
        auto const& element = m_rendered.text_log[i];
        auto range = m_rendered.element_text.find(element);
        if (range == m_rendered.element_text.end()) continue;
        TextRange moved { range->second.begin - old.lists_begin.texts + texts_base,
                          range->second.end == std::size_t(-1) ? range->second.end : range->second.end - old.lists_begin.texts + texts_base };
        if (m_next.element_text.try_emplace(element, moved).second) m_next.text_log.push_back(element);
    }
    replay_logs(old.paint_begin, old.paint_end);
    record_cached_view_paint_end(id);
    ++m_replayed_views;
}

void Window::record_cached_view_prepaint_begin(EntityId id, Bounds bounds, AnyView const& view)
{
    auto& r = m_view_records[id];
    r = ViewRecord {};
    r.frame = m_frame_count + 1;
    r.view = view;
    r.bounds = bounds;
    r.mask = content_mask();
    r.opacity = opacity();
    r.text_style = text_style();
    r.global_id = current_global_id();
    r.deferred = m_deferred.size();
    r.hitboxes_begin = m_next.hitboxes.size();
    r.first_begin = log_marks();
    // Nothing may be painted in the first pass; checked at its end.
    m_scene.mark(r.scene_begin, r.order_begin);
    r.lists_begin = list_marks();
}

void Window::record_cached_view_prepaint_end(EntityId id)
{
    auto& r = m_view_records[id];
    r.hitboxes_end = m_next.hitboxes.size();
    r.first_end = log_marks();
    std::size_t scene[6];
    DrawOrder order {};
    m_scene.mark(scene, order);
    r.complete = order == r.order_begin && r.lists_begin == list_marks() && m_deferred.size() == r.deferred;
}

void Window::record_cached_view_paint_begin(EntityId id)
{
    auto& r = m_view_records[id];
    r.paint_begin = log_marks();
    m_scene.mark(r.scene_begin, r.order_begin);
    r.lists_begin = list_marks();
    r.paint_hitboxes = m_next.hitboxes.size();
    r.dispatch_outer = m_dispatch_stack.empty() ? -1 : m_dispatch_stack.back();
}

void Window::record_cached_view_paint_end(EntityId id)
{
    auto& r = m_view_records[id];
    r.paint_end = log_marks();
    m_scene.mark(r.scene_end, r.order_end);
    r.lists_end = list_marks();
    // A view that added hitboxes while painting cannot be replayed.
    r.complete = r.complete && m_next.hitboxes.size() == r.paint_hitboxes;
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
    if (distance == 0 || std::abs(moved - std::round(moved)) > 1e-3f) return;
    float const left = std::floor(area.left() * s + 1e-3f) / s, top = std::floor(area.top() * s + 1e-3f) / s;
    float const right = std::ceil(area.right() * s - 1e-3f) / s, bottom = std::ceil(area.bottom() * s - 1e-3f) / s;
    m_content_move = ContentMove { { { left, top }, { right - left, bottom - top } }, std::round(moved) / s };
}

void Window::paint_quad(Quad quad)
{
    float o = opacity();
    quad.background = faded(quad.background, o);
    quad.border_color = faded(quad.border_color, o);
    quad.content_mask = content_mask();
    m_scene.insert(quad);
}

void Window::paint_shadows(Bounds bounds, Corners<float> radii, std::span<BoxShadow const> shadows)
{
    for (auto const& s : shadows) {
        Shadow shadow;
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

void Window::record_painted_text(std::string text, Bounds bounds, Rgba color)
{
    m_next.texts.push_back({ std::move(text), bounds, color });
}

// --- Hitboxes and hover ------------------------------------------------------------------------

HitboxId Window::insert_hitbox(Bounds bounds, HitboxBehavior behavior, std::optional<CursorStyle> cursor)
{
    m_next.hitboxes.push_back({ bounds.intersect(content_mask().bounds), behavior, cursor, false });
    return HitboxId(m_next.hitboxes.size() - 1);
}

void Window::set_hitbox_cursor(HitboxId id, CursorStyle cursor)
{
    auto& frame = m_drawing ? m_next : m_rendered;
    if (id < frame.hitboxes.size()) frame.hitboxes[id].cursor = cursor;
}

void Window::mark_hover_sensitive(HitboxId id)
{
    auto& frame = m_drawing ? m_next : m_rendered;
    if (id < frame.hitboxes.size()) frame.hitboxes[id].hover_sensitive = true;
}

Bounds Window::hitbox_bounds(HitboxId id) const
{
    auto const& frame = m_drawing ? m_next : m_rendered;
    return id < frame.hitboxes.size() ? frame.hitboxes[id].bounds : Bounds {};
}

bool Window::is_hovered(HitboxId id) const
{
    auto const& frame = m_drawing ? m_next : m_rendered;
    if (id >= frame.hitboxes.size() || !m_mouse_inside) return false;
    if (!frame.hitboxes[id].bounds.contains(m_mouse_position)) return false;
    for (std::size_t i = frame.hitboxes.size(); i-- > id + 1;) {
        auto const& h = frame.hitboxes[i];
        if (h.behavior == HitboxBehavior::Occlude && h.bounds.contains(m_mouse_position)) return false;
    }
    return true;
}

std::vector<HitboxId> Window::hit_test(Point point) const
{
    std::vector<HitboxId> out;
    if (!m_mouse_inside) return out;
    for (std::size_t i = m_rendered.hitboxes.size(); i-- > 0;) {
        auto const& h = m_rendered.hitboxes[i];
        if (!h.bounds.contains(point)) continue;
        out.push_back(HitboxId(i));
        if (h.behavior == HitboxBehavior::Occlude) break;
    }
    return out;
}

void Window::on_hover_change(HitboxId hitbox, std::function<void(bool, Window&, App&)> f)
{
    m_next.hover_listeners.push_back({ hitbox, is_hovered(hitbox), std::move(f) });
}

void Window::update_hover_and_cursor(bool allow_refresh)
{
    auto hovered = hit_test(m_mouse_position);
    if (hovered != m_hovered) {
        // Only elements that paint a hover state need a frame when it changes.
        bool repaint = false;
        auto sensitive = [&](std::vector<HitboxId> const& ids, std::vector<HitboxId> const& other) {
            for (HitboxId id : ids)
                if (id < m_rendered.hitboxes.size() && m_rendered.hitboxes[id].hover_sensitive
                    && std::find(other.begin(), other.end(), id) == other.end())
                    return true;
            return false;
        };
        repaint = sensitive(hovered, m_hovered) || sensitive(m_hovered, hovered);
        m_hovered = hovered;
        for (auto& listener : m_rendered.hover_listeners) {
            bool now = std::find(hovered.begin(), hovered.end(), listener.hitbox) != hovered.end();
            if (now != listener.hovered) {
                listener.hovered = now;
                listener.call(now, *this, m_app);
            }
        }
        if (allow_refresh && repaint) refresh();
    }
    CursorStyle cursor = CursorStyle::Arrow;
    for (HitboxId id : hovered) {
        if (m_rendered.hitboxes[id].cursor) {
            cursor = *m_rendered.hitboxes[id].cursor;
            break;
        }
    }
    if (cursor != m_cursor) {
        m_cursor = cursor;
        m_platform_window->set_cursor_style(cursor);
    }
}

// --- Dispatch tree, focus, actions -------------------------------------------------------------

void Window::push_dispatch_node(KeyContext context, std::optional<FocusId> focus)
{
    DispatchNode node;
    node.parent = m_dispatch_stack.empty() ? -1 : m_dispatch_stack.back();
    node.context = std::move(context);
    node.focus = focus;
    m_next.dispatch_nodes.push_back(std::move(node));
    m_dispatch_stack.push_back(int(m_next.dispatch_nodes.size() - 1));
}

void Window::pop_dispatch_node()
{
    if (!m_dispatch_stack.empty()) m_dispatch_stack.pop_back();
}

void Window::on_key_down(std::function<void(KeyDownEvent const&, DispatchPhase, Window&, App&)> f)
{
    if (m_dispatch_stack.empty()) push_dispatch_node({}, std::nullopt);
    m_next.dispatch_nodes[std::size_t(m_dispatch_stack.back())].key_down.push_back(std::move(f));
}

void Window::on_key_up(std::function<void(KeyUpEvent const&, DispatchPhase, Window&, App&)> f)
{
    if (m_dispatch_stack.empty()) push_dispatch_node({}, std::nullopt);
    m_next.dispatch_nodes[std::size_t(m_dispatch_stack.back())].key_up.push_back(std::move(f));
}

void Window::on_action(std::type_index type, std::function<void(Action const&, DispatchPhase, Window&, App&)> f)
{
    if (m_dispatch_stack.empty()) push_dispatch_node({}, std::nullopt);
    m_next.dispatch_nodes[std::size_t(m_dispatch_stack.back())].actions.push_back({ type, std::move(f) });
}

void Window::focus(FocusHandle const& handle)
{
    if (!handle) return;
    if (m_focus == handle.id()) return;
    m_focus = handle.id();
    refresh();
}

void Window::blur()
{
    if (!m_focus) return;
    m_focus.reset();
    refresh();
}

std::vector<int> Window::focus_path() const
{
    auto const& nodes = m_rendered.dispatch_nodes;
    if (nodes.empty()) return {};
    int leaf = 0;
    if (m_focus) {
        for (std::size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].focus == m_focus) {
                leaf = int(i);
                break;
            }
    }
    std::vector<int> path;
    for (int n = leaf; n >= 0; n = nodes[std::size_t(n)].parent)
        path.push_back(n);
    std::reverse(path.begin(), path.end());
    return path;
}

bool Window::is_focus_in(FocusId id) const
{
    for (int n : focus_path())
        if (m_rendered.dispatch_nodes[std::size_t(n)].focus == id) return true;
    return false;
}

std::vector<KeyContext> Window::context_stack() const
{
    std::vector<KeyContext> out;
    for (int n : focus_path()) {
        auto const& context = m_rendered.dispatch_nodes[std::size_t(n)].context;
        if (!context.empty()) out.push_back(context);
    }
    return out;
}

std::vector<KeyBinding const*> Window::bindings_for_action(Action const& action) const
{
    auto stack = context_stack();
    return m_app.keymap().bindings_for(action, stack);
}

bool Window::dispatch_action(Action const& action)
{
    return m_app.batch([&] {
        auto path = focus_path();
        std::type_index type(typeid(action));
        auto run = [&](int n, DispatchPhase phase) {
            // Listeners may add nodes in a later frame, never in this one: indexing stays valid.
            auto const& listeners = m_rendered.dispatch_nodes[std::size_t(n)].actions;
            for (std::size_t i = 0; i < listeners.size(); ++i) {
                if (listeners[i].type != type) continue;
                m_propagate = false;
                auto call = listeners[i].call;
                call(action, phase, *this, m_app);
                if (!m_propagate) return true;
            }
            return false;
        };
        for (int n : path)
            if (run(n, DispatchPhase::Capture)) return true;
        for (auto it = path.rbegin(); it != path.rend(); ++it)
            if (run(*it, DispatchPhase::Bubble)) return true;
        return m_app.dispatch_global_action(action);
    });
}

bool Window::try_bindings(std::span<KeyBinding const* const> bindings)
{
    // Copy the actions: a handler may rebind the keymap, freeing the bindings.
    std::vector<std::shared_ptr<Action const>> actions;
    for (auto const* b : bindings)
        actions.push_back(b->action);
    for (auto const& action : actions)
        if (action && dispatch_action(*action)) return true;
    return false;
}

void Window::dispatch_key_listeners(KeyDownEvent const& event)
{
    auto path = focus_path();
    m_propagate = true;
    auto run = [&](int n, DispatchPhase phase) {
        auto listeners = m_rendered.dispatch_nodes[std::size_t(n)].key_down;
        for (auto& l : listeners) {
            l(event, phase, *this, m_app);
            if (!m_propagate) return true;
        }
        return false;
    };
    for (int n : path)
        if (run(n, DispatchPhase::Capture)) return;
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        if (run(*it, DispatchPhase::Bubble)) return;
}

bool Window::dispatch_key_down(KeyDownEvent const& event, bool allow_pending)
{
    std::vector<Keystroke> typed;
    if (allow_pending) typed = m_pending_keys;
    typed.push_back(event.keystroke);
    auto stack = context_stack();
    KeyMatch match = m_app.keymap().match(typed, stack);

    if (allow_pending && match.pending) {
        m_pending_keys = typed;
        std::weak_ptr<Window*> self = m_self;
        m_pending_timer = m_app.timer(pending_key_timeout, [self](App&) {
            if (auto w = self.lock()) (*w)->flush_pending_keys(true);
        });
        return true;
    }
    // A keystroke bound to an action belongs to the binding whether or not a handler acted on
    // it: handing it on would type a control key into whatever runs in a pane. Only a binding
    // to no action (a default the user unbound) lets the key through.
    bool const bound = std::ranges::any_of(match.complete, [](KeyBinding const* b) { return b->action != nullptr; });
    if (bound) {
        (void)try_bindings(match.complete);
        m_pending_keys.clear();
        m_pending_timer.cancel();
        return true;
    }
    if (allow_pending && typed.size() > 1) {
        // The sequence went nowhere: the waiting keys go out on their own (so a pane still gets
        // them), then this key starts afresh.
        flush_pending_keys(false);
        return dispatch_key_down(event, true);
    }
    dispatch_key_listeners(event);
    return !m_propagate;
}

void Window::flush_pending_keys(bool timed_out)
{
    auto waiting = std::move(m_pending_keys);
    m_pending_keys.clear();
    m_pending_timer.cancel();
    if (waiting.empty()) return;
    m_app.batch([&] {
        if (timed_out) {
            auto stack = context_stack();
            KeyMatch match = m_app.keymap().match(waiting, stack);
            if (std::ranges::any_of(match.complete, [](KeyBinding const* b) { return b->action != nullptr; })) {
                (void)try_bindings(match.complete);
                return;
            }
        }
        for (auto const& k : waiting)
            dispatch_key_down(KeyDownEvent { k, false }, false);
    });
}

// --- Input -------------------------------------------------------------------------------------

int Window::count_clicks(MouseDownEvent const& event)
{
    auto now = m_app.now();
    float dx = event.position.x - m_last_click.position.x;
    float dy = event.position.y - m_last_click.position.y;
    bool same = m_last_click.count > 0 && event.button == m_last_click.button
        && now - m_last_click.time <= double_click_interval
        && std::sqrt(dx * dx + dy * dy) <= double_click_distance;
    m_last_click.count = same ? m_last_click.count + 1 : 1;
    m_last_click.time = now;
    m_last_click.position = event.position;
    m_last_click.button = event.button;
    return m_last_click.count;
}

void Window::dispatch_mouse(PlatformInput const& input)
{
    std::type_index type = std::visit([](auto const& e) { return std::type_index(typeid(e)); }, input);
    m_propagate = true;
    // Listeners are those of the last frame; a refresh during dispatch builds a new frame later.
    auto listeners = m_rendered.mouse_listeners;
    for (auto& l : listeners) {
        if (l.type != type) continue;
        l.call(input, DispatchPhase::Capture, *this, m_app);
        if (!m_propagate) return;
    }
    for (auto it = listeners.rbegin(); it != listeners.rend(); ++it) {
        if (it->type != type) continue;
        it->call(input, DispatchPhase::Bubble, *this, m_app);
        if (!m_propagate) return;
    }
}

void Window::start_drag(ActiveDrag drag)
{
    m_drag = std::move(drag);
    refresh();
}

void Window::cancel_drag()
{
    if (!m_drag) return;
    m_drag.reset();
    refresh();
}

bool Window::on_input(PlatformInput const& input)
{
    bool handled = true;
    // Keep this alive-check: a listener may close the window; nothing here touches it afterwards.
    m_app.batch([&] {
        std::visit(
            [&](auto const& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, KeyDownEvent>) {
                    m_modifiers = e.keystroke.modifiers;
                    handled = dispatch_key_down(e, true);
                } else if constexpr (std::is_same_v<E, KeyUpEvent>) {
                    m_propagate = true;
                    for (int n : focus_path()) {
                        auto listeners = m_rendered.dispatch_nodes[std::size_t(n)].key_up;
                        for (auto& l : listeners)
                            if (m_propagate) l(e, DispatchPhase::Bubble, *this, m_app);
                    }
                } else if constexpr (std::is_same_v<E, ModifiersChangedEvent>) {
                    m_modifiers = e.modifiers;
                    dispatch_mouse(input);
                } else if constexpr (std::is_same_v<E, MouseDownEvent>) {
                    MouseDownEvent event = e;
                    event.click_count = count_clicks(e);
                    m_mouse_position = e.position;
                    m_mouse_inside = true;
                    m_modifiers = e.modifiers;
                    m_pressed_button = e.button;
                    update_hover_and_cursor(true);
                    dispatch_mouse(PlatformInput(event));
                } else if constexpr (std::is_same_v<E, MouseUpEvent>) {
                    MouseUpEvent event = e;
                    event.click_count = std::max(1, m_last_click.count);
                    m_mouse_position = e.position;
                    m_modifiers = e.modifiers;
                    dispatch_mouse(PlatformInput(event));
                    m_pressed_button.reset();
                    // A drag ends with the release, whether a target took it or not.
                    if (m_drag && !m_drag->external) cancel_drag();
                } else if constexpr (std::is_same_v<E, MouseMoveEvent>) {
                    m_mouse_position = e.position;
                    m_mouse_inside = true;
                    m_modifiers = e.modifiers;
                    if (m_drag) {
                        m_drag->position = e.position;
                        if (m_drag->preview) refresh();
                    }
                    update_hover_and_cursor(true);
                    dispatch_mouse(input);
                } else if constexpr (std::is_same_v<E, MouseExitEvent>) {
                    m_mouse_inside = false;
                    update_hover_and_cursor(true);
                    dispatch_mouse(input);
                } else if constexpr (std::is_same_v<E, ScrollWheelEvent>) {
                    m_mouse_position = e.position;
                    m_mouse_inside = true;
                    dispatch_mouse(input);
                } else if constexpr (std::is_same_v<E, FileDropEvent>) {
                    switch (e.kind) {
                    case FileDropEvent::Kind::Entered: {
                        ActiveDrag drag;
                        drag.type = typeid(ExternalPaths);
                        drag.value = std::make_shared<ExternalPaths const>(ExternalPaths { e.paths });
                        drag.position = e.position;
                        drag.external = true;
                        start_drag(std::move(drag));
                        m_mouse_position = e.position;
                        m_mouse_inside = true;
                        update_hover_and_cursor(true);
                        break;
                    }
                    case FileDropEvent::Kind::Pending: {
                        m_mouse_position = e.position;
                        m_mouse_inside = true;
                        if (m_drag) m_drag->position = e.position;
                        update_hover_and_cursor(true);
                        dispatch_mouse(PlatformInput(MouseMoveEvent { e.position, MouseButton::Left, m_modifiers }));
                        break;
                    }
                    case FileDropEvent::Kind::Submit: {
                        m_mouse_position = e.position;
                        m_mouse_inside = true;
                        update_hover_and_cursor(false);
                        dispatch_mouse(PlatformInput(MouseUpEvent { MouseButton::Left, e.position, m_modifiers, 1 }));
                        cancel_drag();
                        break;
                    }
                    case FileDropEvent::Kind::Exited: cancel_drag(); break;
                    }
                }
            },
            input);
    });
    return handled;
}

void Window::on_request_frame()
{
    bool const asked = std::exchange(m_frame_asked, false);
    if (m_dirty) {
        draw_if_needed();
        return;
    }
    // A frame the window did not ask for: the platform's own need (its window was exposed after
    // being covered, its surface was rebuilt). Frames that look the same are not presented, so
    // nothing else would put the picture back.
    if (!asked) present_again();
}

void Window::on_active_status_change(bool active)
{
    if (active == m_active) return;
    m_active = active;
    refresh();
    m_app.batch([&] {
        auto observers = m_activation_observers;
        for (auto& [key, f] : observers)
            f(*this, m_app);
    });
}

void Window::on_hover_status_change(bool hovered)
{
    if (!hovered) {
        m_mouse_inside = false;
        update_hover_and_cursor(true);
    }
}

void Window::on_resize(Size content_size, float scale_factor)
{
    m_content_size = content_size;
    m_scale_factor = scale_factor;
    refresh();
    m_app.batch([&] {
        auto observers = m_bounds_observers;
        for (auto& [key, f] : observers)
            f(*this, m_app);
    });
}

void Window::on_moved()
{
    m_app.batch([&] {
        auto observers = m_bounds_observers;
        for (auto& [key, f] : observers)
            f(*this, m_app);
    });
}

void Window::on_appearance_changed()
{
    refresh();
    m_app.batch([&] {
        auto observers = m_appearance_observers;
        for (auto& [key, f] : observers)
            f(*this, m_app);
    });
}

bool Window::on_should_close()
{
    if (!m_should_close) return true;
    return m_app.batch([&] { return m_should_close(*this, m_app); });
}

void Window::on_close()
{
    close();
}

namespace {
Subscription add_observer(std::vector<std::pair<std::uint64_t, std::function<void(Window&, App&)>>>& list,
                          std::weak_ptr<Window*> self, std::function<void(Window&, App&)> f,
                          std::vector<std::pair<std::uint64_t, std::function<void(Window&, App&)>>> Window::*member)
{
    static std::uint64_t next_key = 0;
    auto key = ++next_key;
    list.emplace_back(key, std::move(f));
    return Subscription([self, key, member] {
        if (auto w = self.lock()) std::erase_if((*w)->*member, [key](auto const& e) { return e.first == key; });
    });
}
}

Subscription Window::observe_activation(std::function<void(Window&, App&)> f)
{
    return add_observer(m_activation_observers, m_self, std::move(f), &Window::m_activation_observers);
}

Subscription Window::observe_bounds(std::function<void(Window&, App&)> f)
{
    return add_observer(m_bounds_observers, m_self, std::move(f), &Window::m_bounds_observers);
}

Subscription Window::observe_appearance(std::function<void(Window&, App&)> f)
{
    return add_observer(m_appearance_observers, m_self, std::move(f), &Window::m_appearance_observers);
}

// --- Focus handles -----------------------------------------------------------------------------

FocusHandle FocusHandle::create()
{
    static std::atomic<FocusId> next { 0 };
    FocusHandle h;
    h.m_id = std::make_shared<FocusId const>(++next);
    return h;
}

bool FocusHandle::is_focused(Window const& window) const
{
    return m_id && window.focused() == *m_id;
}

bool FocusHandle::contains_focused(Window const& window) const
{
    return m_id && window.is_focus_in(*m_id);
}

void FocusHandle::focus(Window& window) const
{
    window.focus(*this);
}

}
