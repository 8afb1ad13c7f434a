// Layers: painting a view names as its own, which a frame can paint again alone (a text cursor's
// blink), copying every other primitive, text and record of the last frame where it was.

#include "ui/damage.hpp"
#include "ui/window.hpp"

#include <algorithm>

namespace ui {

void Window::paint_layer(EntityId view, std::shared_ptr<LayerPaint const> paint)
{
    if (!paint) return;
    // Nested in a kept stretch or another layer, it would be copied with them, not on its own.
    if (m_kept_open || m_layer_open || m_layers_next.contains(view)) {
        (*paint)(*this);
        return;
    }
    LayerRecord record;
    record.paint = paint;
    record.mask = content_mask();
    record.opacity = opacity();
    record.place = m_next_place;
    m_scene.mark(record.scene_begin, record.order_begin);
    record.texts_begin = m_next.texts.size();
    auto const lists = list_marks();
    auto const logs = log_marks();
    auto const hitboxes = m_next.hitboxes.size();
    auto const deferred = m_deferred.size();
    bool const moved = m_content_move.has_value();
    auto const kept = m_kept_next.size();
    m_layer_open = true;
    (*paint)(*this);
    m_layer_open = false;
    m_scene.mark(record.scene_end, record.order_end);
    record.texts_end = m_next.texts.size();
    auto const now = list_marks();
    auto const now_logs = log_marks();
    bool const primitives_only = now.mouse == lists.mouse && now.hover == lists.hover && now.dispatch == lists.dispatch
        && now_logs.states == logs.states && now_logs.bounds == logs.bounds && now_logs.text_ids == logs.text_ids
        && now_logs.views == logs.views && m_next.hitboxes.size() == hitboxes && m_deferred.size() == deferred
        && m_content_move.has_value() == moved && m_kept_next.size() == kept;
    if (primitives_only) m_layers_next.emplace(view, std::move(record));
}

void Window::carry_layers(DrawOrder begin, DrawOrder end, std::size_t const (&scene_from)[6],
                          std::size_t const (&scene_at)[6], DrawOrder order_at, std::size_t texts_from,
                          std::size_t texts_at, std::int64_t place_shift, LayerEnds ends,
                          std::unordered_set<EntityId> const* skip)
{
    for (auto const& [view, old] : m_layers_rendered) {
        if (old.order_begin < begin || old.order_end > end) continue;
        // A layer that painted nothing lies between two orders: at the end of the stretch it
        // may as well belong to what is painted next, which carries or paints it.
        if (old.order_begin == end && old.order_end == end && ends == LayerEnds::Open) continue;
        if ((skip && skip->contains(view)) || m_layers_next.contains(view)) continue;
        LayerRecord moved = old;
        moved.move(scene_from, begin, texts_from, scene_at, order_at, texts_at);
        moved.place = std::uint64_t(std::int64_t(old.place) + place_shift);
        m_layers_next.emplace(view, std::move(moved));
    }
}

bool Window::redraw_layers(std::unordered_set<EntityId> const& ids)
{
    // A drag preview follows the pointer and renders every frame.
    if (m_drag && m_drag->preview) return false;
    struct Redrawn {
        EntityId view;
        LayerRecord old;
    };
    std::vector<Redrawn> layers;
    for (EntityId id : ids) {
        auto it = m_layers_rendered.find(id);
        if (it == m_layers_rendered.end()) return false;
        layers.push_back({ id, it->second });
    }
    std::ranges::sort(layers, {}, [](Redrawn const& l) { return std::pair(l.old.order_begin, l.old.place); });
    for (std::size_t i = 0; i + 1 < layers.size(); ++i) {
        auto const& a = layers[i].old;
        auto const& b = layers[i + 1].old;
        if (a.order_end >= b.order_begin || a.texts_end > b.texts_begin || a.place >= b.place) return false;
        for (int k = 0; k < 6; ++k)
            if (a.scene_end[k] > b.scene_begin[k]) return false;
    }

    reset_frame_state();
    m_refreshed_this_frame = false;
    m_notified_this_frame.clear();
    Bounds const window_bounds { {}, m_content_size };
    TextStyle const base = m_text_styles.front();
    std::size_t scene_end[6];
    DrawOrder order_end {};
    m_previous_scene.mark(scene_end, order_end);

    // Copies the last scene's stretch from where the last copy or layer ended up to `to`.
    std::size_t kind[6] {};
    DrawOrder drawn = 0;
    std::size_t texts = 0;
    auto copy_until = [&](std::size_t const (&to)[6], DrawOrder to_order, std::size_t to_texts, LayerEnds ends) {
        std::size_t at[6];
        DrawOrder order_at {};
        m_scene.mark(at, order_at);
        carry_kept(drawn, to_order, kind, at, order_at, texts, m_next.texts.size());
        carry_layers(drawn, to_order, kind, at, order_at, texts, m_next.texts.size(), 0, ends, &ids);
        m_scene.append(m_previous_scene, kind, to, drawn, to_order);
        to_texts = std::min(to_texts, m_rendered.texts.size());
        if (texts < to_texts)
            m_next.texts.insert(m_next.texts.end(), m_rendered.texts.begin() + std::ptrdiff_t(texts),
                                m_rendered.texts.begin() + std::ptrdiff_t(to_texts));
    };
    bool fits = true;
    m_app.batch([&] {
        for (auto const& layer : layers) {
            auto const& old = layer.old;
            copy_until(old.scene_begin, old.order_begin, old.texts_begin, LayerEnds::Open);
            m_text_styles.assign(1, base);
            m_content_masks.assign({ ContentMask { window_bounds }, old.mask });
            m_opacities.assign({ 1.f, old.opacity });
            m_global_ids.clear();
            m_dispatch_stack.clear();
            m_next_place = old.place;
            paint_layer(layer.view, old.paint);
            auto const fresh = m_layers_next.find(layer.view);
            // It painted something besides primitives and texts this time: the frame renders.
            if (fresh == m_layers_next.end()) {
                fits = false;
                return;
            }
            std::copy(std::begin(old.scene_end), std::end(old.scene_end), std::begin(kind));
            drawn = old.order_end;
            texts = old.texts_end;
        }
        copy_until(scene_end, order_end, m_rendered.texts.size(), LayerEnds::Closed);
    });
    if (!fits) return false;
    m_scene.background = m_previous_scene.background;

    // Only the layers can differ: compare them alone rather than the whole scenes.
    std::vector<Bounds> damage;
    bool whole = false;
    for (auto const& layer : layers) {
        auto const& fresh = m_layers_next.at(layer.view);
        auto& before = m_splice_scratch[0];
        auto& after = m_splice_scratch[1];
        before.clear();
        after.clear();
        before.scale_factor = after.scale_factor = m_scene.scale_factor;
        before.background = after.background = m_scene.background;
        before.append(m_previous_scene, layer.old.scene_begin, layer.old.scene_end, layer.old.order_begin,
                      layer.old.order_end);
        after.append(m_scene, fresh.scene_begin, fresh.scene_end, fresh.order_begin, fresh.order_end);
        auto changed = scene_damage(before, after);
        if (!changed) {
            whole = true;
            break;
        }
        damage.insert(damage.end(), changed->begin(), changed->end());
    }
    if (!whole) {
        coalesce_damage(damage);
        m_spliced_damage = std::move(damage);
    }

    // The last frame's records stand for this one: the texts are this frame's, and every mark
    // past a layer moves by what the layers before it gained or lost.
    struct Shift {
        std::uint64_t place;
        DrawOrder old_end;
        std::size_t old_texts_end;
        std::ptrdiff_t scene[6];
        std::ptrdiff_t order;
        std::ptrdiff_t texts;
    };
    std::vector<Shift> shifts;
    for (auto const& layer : layers) {
        auto const& fresh = m_layers_next.at(layer.view);
        auto const& old = layer.old;
        Shift s { old.place, old.order_end, old.texts_end, {}, 0, 0 };
        for (int k = 0; k < 6; ++k)
            s.scene[k] = std::ptrdiff_t(fresh.scene_end[k] - fresh.scene_begin[k]) - std::ptrdiff_t(old.scene_end[k] - old.scene_begin[k]);
        s.order = std::ptrdiff_t(fresh.order_end - fresh.order_begin) - std::ptrdiff_t(old.order_end - old.order_begin);
        s.texts = std::ptrdiff_t(fresh.texts_end - fresh.texts_begin) - std::ptrdiff_t(old.texts_end - old.texts_begin);
        shifts.push_back(s);
    }
    auto move = [](auto& index, std::ptrdiff_t by) { index = std::remove_reference_t<decltype(index)>(std::ptrdiff_t(index) + by); };
    for (auto& [id, r] : m_view_records) {
        if (r.frame != m_frame_count) continue;
        r.frame = m_frame_count + 1;
        for (auto const& s : shifts) {
            // A view that took its first place after the layer was painted lies wholly after
            // it; one that took its last place after it holds it.
            bool const after = r.place_begin >= s.place;
            bool const holds = r.place_end >= s.place;
            for (int k = 0; k < 6; ++k) {
                if (after) move(r.scene_begin[k], s.scene[k]);
                if (holds) move(r.scene_end[k], s.scene[k]);
            }
            if (after) {
                move(r.order_begin, s.order);
                move(r.lists_begin.texts, s.texts);
            }
            if (holds) {
                move(r.order_end, s.order);
                move(r.lists_end.texts, s.texts);
            }
        }
    }
    // Element texts: a range that ends past a layer holds it, one that begins past it follows.
    for (auto& [element, range] : m_rendered.element_text) {
        std::ptrdiff_t begin = 0, end = 0;
        for (auto const& s : shifts) {
            if (range.begin >= s.old_texts_end) begin += s.texts;
            if (range.end != std::size_t(-1) && range.end >= s.old_texts_end) end += s.texts;
        }
        move(range.begin, begin);
        if (range.end != std::size_t(-1)) move(range.end, end);
    }
    m_rendered.texts.swap(m_next.texts);
    // Element states of the last frame stay in use.
    for (auto key : m_rendered.state_keys)
        if (auto slot = m_element_states.find(key); slot != m_element_states.end())
            slot->second.used_in_frame = m_frame_count + 1;
    m_replayed_views = m_view_records.size();
    return true;
}

}
