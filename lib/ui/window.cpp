#include "ui/window.hpp"

#include "sys/stage_trace.hpp"
#include "ui/content_move.hpp"
#include "ui/damage.hpp"
#include "ui/elements.hpp"
#include "ui/text_system.hpp"

#include <algorithm>
#include <ctime>

namespace ui {

namespace {

std::chrono::nanoseconds process_cpu_time()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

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
    // Known before any input arrives, so that the root view built next may act on a key held
    // while the window opened.
    m_modifiers = m_platform_window->modifiers();
    m_knows_modifiers = m_platform_window->knows_modifiers();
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

void Window::layer_repainted(EntityId id)
{
    if (!m_layers_rendered.contains(id)) {
        // No layer of the last frame to paint again: the view draws again instead.
        entity_repainted(id);
        return;
    }
    m_repainted_layers.insert(id);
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
    auto const cpu_started = process_cpu_time();
    auto const layered_before = m_layer_frame_count;
    draw_frame();
    auto const wall = std::chrono::steady_clock::now() - started;
    auto const cpu = std::chrono::duration_cast<Clock::duration>(process_cpu_time() - cpu_started);
    m_app.m_last_frame = { wall, std::min<Clock::duration>(cpu, wall), started + wall };
    m_app.frame_drawn(*this, m_layer_frame_count != layered_before ? App::FrameWork::LayersOnly : App::FrameWork::Rendered);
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
    m_next_place = 0;
    drop_kept_next();
    m_kept_open.reset();
    m_layers_next.clear();
    m_layer_open = false;
    m_kept_copied = 0;
    m_kept_reused = 0;
    // The scene starts over the storage of the one before the last, whose kept paintings may
    // still be where this frame puts them (see begin_kept).
    m_scene.restart();
    m_scene.scale_factor = m_scale_factor;
}

void Window::draw_frame()
{
    sys::mark_stage("frame.begin");
    m_drawing = true;
    m_dirty = false;
    // The last scene stays for comparison: it is what the platform shows (or looks the same).
    std::swap(m_scene, m_previous_scene);
    auto repainted = std::exchange(m_repainted_views, {});
    auto const layers = std::exchange(m_repainted_layers, {});
    m_spliced_damage.reset();
    if (!m_refreshed && m_notified_views.empty() && repainted.empty() && !layers.empty()) {
        if (redraw_layers(layers)) {
            ++m_layer_frame_count;
            m_scene.released_images = std::move(m_released_images);
            m_released_images.clear();
            finish_frame(FrameKind::Layered);
            return;
        }
    }
    // A layer that cannot be painted alone, or beside other changes: its view draws again.
    repainted.insert(layers.begin(), layers.end());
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
    // A refresh paints everything afresh (a new theme, a font that changed underneath).
    if (m_refreshed_this_frame) {
        m_kept_rendered.clear();
        m_kept_older.clear();
    }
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
    // The lists keep their capacity for the next frame: a frame registers about as many
    // listeners, hitboxes and texts as the last one, and growing them afresh each frame costs
    // an allocation per growth step of each list.
    m_scene.finish();
    // A layered frame patched the last frame's records in place.
    if (kind != FrameKind::Layered) std::swap(m_rendered, m_next);
    m_next.clear();
    // The last frame's stretches now describe the storage the next frame starts over.
    std::swap(m_kept_older, m_kept_rendered);
    std::swap(m_kept_rendered, m_kept_next);
    drop_kept_next();
    std::swap(m_layers_rendered, m_layers_next);
    m_layers_next.clear();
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

bool Window::shows_frames() const
{
    return !m_closed && m_platform_window && m_platform_window->shows_frames();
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

}
