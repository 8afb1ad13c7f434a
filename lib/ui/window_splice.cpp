// A spliced frame: the last frame with only some cached views drawn again (`App::repaint`).
// The root view does not render and the window is not laid out: every list of the last frame
// (scene primitives, hitboxes, listeners, key dispatch nodes, texts, logs) is copied around the
// stretches those views made, which are made afresh in their place, and the records of the other
// cached views are moved with what they painted. When a redrawn view does not fit the place it
// had (other hitboxes, deferred elements, painting outside its paint pass), the frame is built
// whole instead.

#include "ui/damage.hpp"
#include "ui/elements.hpp"
#include "ui/window.hpp"

#include <algorithm>

namespace ui {

namespace {

// Where an index of a last-frame list lands in the spliced one: shifted by what the redrawn
// stretches before it gained or lost.
class IndexShift {
public:
    // The shift of a record's mark that lies after the first `steps` stretches. A mark is not an
    // element: at the index of a stretch that was empty it may lie before or after it.
    [[nodiscard]] std::ptrdiff_t after(std::size_t steps) const { return steps == 0 ? 0 : m_steps[steps - 1].second; }
    void replaced(std::size_t old_end, std::size_t old_length, std::size_t new_length)
    {
        m_steps.emplace_back(old_end, total() + std::ptrdiff_t(new_length) - std::ptrdiff_t(old_length));
    }
    [[nodiscard]] std::size_t operator()(std::size_t index) const
    {
        std::ptrdiff_t delta = 0;
        for (auto const& [end, shift] : m_steps) {
            if (index < end) break;
            delta = shift;
        }
        return std::size_t(std::ptrdiff_t(index) + delta);
    }

private:
    [[nodiscard]] std::ptrdiff_t total() const { return m_steps.empty() ? 0 : m_steps.back().second; }
    std::vector<std::pair<std::size_t, std::ptrdiff_t>> m_steps;
};

template<typename T>
void append_stretch(std::vector<T>& to, std::vector<T> const& from, std::size_t begin, std::size_t end)
{
    end = std::min(end, from.size());
    if (begin < end) to.insert(to.end(), from.begin() + std::ptrdiff_t(begin), from.begin() + std::ptrdiff_t(end));
}

}

bool Window::splice_frame(std::unordered_set<EntityId> const& repainted)
{
    // A drag preview follows the pointer and renders every frame.
    if (m_drag && m_drag->preview) return false;
    // The outermost repainted views, each with its record of the last frame.
    struct Redrawn {
        EntityId id;
        ViewRecord old;
    };
    std::vector<Redrawn> views;
    for (EntityId id : repainted) {
        bool inside = false;
        for (auto p = m_rendered.view_parents.find(id); p != m_rendered.view_parents.end() && !inside;
             p = m_rendered.view_parents.find(p->second))
            inside = repainted.contains(p->second);
        if (inside) continue;
        auto record = m_view_records.find(id);
        if (record == m_view_records.end() || !record->second.complete || record->second.frame != m_frame_count
            || !record->second.view.render)
            return false;
        views.push_back({ id, record->second });
    }
    if (views.empty()) return false;
    std::ranges::sort(views, {}, [](Redrawn const& v) { return v.old.place_begin; });
    // Their stretches follow each other in every list, the first pass's before the paint pass's.
    auto before = [](LogMarks const& a, LogMarks const& b) {
        return a.states <= b.states && a.bounds <= b.bounds && a.text_ids <= b.text_ids && a.views <= b.views;
    };
    auto lists_before = [](ListMarks const& a, ListMarks const& b) {
        return a.mouse <= b.mouse && a.hover <= b.hover && a.dispatch <= b.dispatch && a.texts <= b.texts;
    };
    for (std::size_t i = 0; i + 1 < views.size(); ++i) {
        auto const& a = views[i].old;
        auto const& b = views[i + 1].old;
        if (a.hitboxes_end > b.hitboxes_begin || !before(a.first_end, b.first_begin) || !before(a.paint_end, b.paint_begin)
            || a.order_end > b.order_begin || !lists_before(a.lists_end, b.lists_begin))
            return false;
        for (int k = 0; k < 6; ++k)
            if (a.scene_end[k] > b.scene_begin[k]) return false;
    }
    if (!before(views.back().old.first_end, views.front().old.paint_begin)) return false;

    reset_frame_state();
    m_refreshed_this_frame = false;
    m_notified_this_frame.clear();
    for (auto const& v : views)
        m_notified_this_frame.insert(v.id);
    Bounds const window_bounds { {}, m_content_size };
    TextStyle const base = m_text_styles.front();
    // The state the elements around a view leave for it, in either pass.
    auto place = [&](ViewRecord const& old) {
        m_text_styles.assign({ base, old.text_style });
        m_content_masks.assign({ ContentMask { window_bounds }, old.mask });
        m_opacities.assign({ 1.f, old.opacity });
        m_global_ids.assign(1, old.global_id);
        m_view_stack.clear();
        m_dispatch_stack.clear();
    };

    IndexShift states, bounds_log, text_ids, view_log, mouse, hover, dispatch, texts, order;
    IndexShift scene[6];
    // Text ranges of copied elements, by their place in the new text log: moved at the end,
    // once every redrawn view's texts are known.
    std::vector<std::pair<std::size_t, TextRange>> copied_text;
    auto copy_logs = [&](LogMarks const& from, LogMarks const& to) {
        for (auto i = from.text_ids; i < to.text_ids && i < m_rendered.text_log.size(); ++i) {
            auto const& element = m_rendered.text_log[i];
            auto range = m_rendered.element_text.find(element);
            if (range == m_rendered.element_text.end()) continue;
            copied_text.emplace_back(m_next.text_log.size(), range->second);
            m_next.text_log.push_back(element);
        }
        replay_logs(from, to, InnerRecords::Keep);
    };
    bool fits = true;
    auto log_delta = [&](IndexShift& shift, std::size_t old_begin, std::size_t old_end, std::size_t new_begin,
                         std::size_t new_end) { shift.replaced(old_end, old_end - old_begin, new_end - new_begin); };

    std::vector<std::unique_ptr<CachedView>> elements;
    m_app.batch([&] {
        // The first pass: hitboxes and the logs of rendering and prepainting.
        std::size_t hitbox = 0;
        LogMarks log;
        for (auto const& v : views) {
            append_stretch(m_next.hitboxes, m_rendered.hitboxes, hitbox, v.old.hitboxes_begin);
            copy_logs(log, v.old.first_begin);
            auto const logs_begin = log_marks();
            auto const hitboxes_begin = m_next.hitboxes.size();
            place(v.old);
            auto element = std::make_unique<CachedView>(v.old.view);
            element->inherit_text_style(v.old.text_style);
            element->prepaint(v.old.bounds, *this, m_app);
            auto const& fresh = m_view_records[v.id];
            // Listeners hold the indices of the hitboxes after it: they must stay where they were.
            if (!fresh.complete || !m_deferred.empty()
                || m_next.hitboxes.size() - hitboxes_begin != v.old.hitboxes_end - v.old.hitboxes_begin) {
                fits = false;
                return;
            }
            auto const logs_end = log_marks();
            log_delta(states, v.old.first_begin.states, v.old.first_end.states, logs_begin.states, logs_end.states);
            log_delta(bounds_log, v.old.first_begin.bounds, v.old.first_end.bounds, logs_begin.bounds, logs_end.bounds);
            log_delta(text_ids, v.old.first_begin.text_ids, v.old.first_end.text_ids, logs_begin.text_ids, logs_end.text_ids);
            log_delta(view_log, v.old.first_begin.views, v.old.first_end.views, logs_begin.views, logs_end.views);
            hitbox = v.old.hitboxes_end;
            log = v.old.first_end;
            elements.push_back(std::move(element));
        }
        append_stretch(m_next.hitboxes, m_rendered.hitboxes, hitbox, m_rendered.hitboxes.size());

        // The paint pass: the scene, listeners, dispatch nodes, texts and the paint logs.
        std::size_t kind[6] {};
        DrawOrder drawn = 0;
        ListMarks lists;
        // The last frame's kept stretches between the redrawn views move with what is copied
        // around them; call before copying the scene and texts from `from` onwards.
        auto carry_kept = [&](DrawOrder from, DrawOrder to, std::size_t const (&scene_from)[6],
                              LayerEnds ends = LayerEnds::Open) {
            std::size_t at[6];
            DrawOrder order_at {};
            m_scene.mark(at, order_at);
            this->carry_kept(from, to, scene_from, at, order_at, lists.texts, m_next.texts.size());
            carry_layers(from, to, scene_from, at, order_at, lists.texts, m_next.texts.size(), 0, ends);
        };
        auto copy_dispatch = [&](std::size_t from, std::size_t to) {
            for (auto i = from; i < to && i < m_rendered.dispatch_nodes.size(); ++i) {
                DispatchNode node = m_rendered.dispatch_nodes[i];
                if (node.parent >= 0) node.parent = int(dispatch(std::size_t(node.parent)));
                m_next.dispatch_nodes.push_back(std::move(node));
            }
        };
        auto copy_lists = [&](ListMarks const& to) {
            append_stretch(m_next.mouse_listeners, m_rendered.mouse_listeners, lists.mouse, to.mouse);
            append_stretch(m_next.hover_listeners, m_rendered.hover_listeners, lists.hover, to.hover);
            copy_dispatch(lists.dispatch, to.dispatch);
            append_stretch(m_next.texts, m_rendered.texts, lists.texts, to.texts);
        };
        for (std::size_t i = 0; i < views.size(); ++i) {
            auto const& v = views[i];
            copy_logs(log, v.old.paint_begin);
            carry_kept(drawn, v.old.order_begin, kind);
            m_scene.append(m_previous_scene, kind, v.old.scene_begin, drawn, v.old.order_begin);
            copy_lists(v.old.lists_begin);
            place(v.old);
            if (v.old.dispatch_outer >= 0) m_dispatch_stack.push_back(int(dispatch(std::size_t(v.old.dispatch_outer))));
            auto const hitboxes = m_next.hitboxes.size();
            // The view and the views it holds take its places again; more views than it had
            // would take the places of those after it.
            m_next_place = v.old.place_begin;
            elements[i]->paint(v.old.bounds, *this, m_app);
            auto& fresh = m_view_records[v.id];
            if (!fresh.complete || m_next.hitboxes.size() != hitboxes || !m_deferred.empty()
                || fresh.place_end > v.old.place_end) {
                fits = false;
                return;
            }
            fresh.place_end = v.old.place_end;
            log_delta(states, v.old.paint_begin.states, v.old.paint_end.states, fresh.paint_begin.states, fresh.paint_end.states);
            log_delta(bounds_log, v.old.paint_begin.bounds, v.old.paint_end.bounds, fresh.paint_begin.bounds, fresh.paint_end.bounds);
            log_delta(text_ids, v.old.paint_begin.text_ids, v.old.paint_end.text_ids, fresh.paint_begin.text_ids, fresh.paint_end.text_ids);
            log_delta(view_log, v.old.paint_begin.views, v.old.paint_end.views, fresh.paint_begin.views, fresh.paint_end.views);
            for (int k = 0; k < 6; ++k)
                log_delta(scene[k], v.old.scene_begin[k], v.old.scene_end[k], fresh.scene_begin[k], fresh.scene_end[k]);
            log_delta(order, v.old.order_begin, v.old.order_end, fresh.order_begin, fresh.order_end);
            log_delta(mouse, v.old.lists_begin.mouse, v.old.lists_end.mouse, fresh.lists_begin.mouse, fresh.lists_end.mouse);
            log_delta(hover, v.old.lists_begin.hover, v.old.lists_end.hover, fresh.lists_begin.hover, fresh.lists_end.hover);
            log_delta(dispatch, v.old.lists_begin.dispatch, v.old.lists_end.dispatch, fresh.lists_begin.dispatch, fresh.lists_end.dispatch);
            log_delta(texts, v.old.lists_begin.texts, v.old.lists_end.texts, fresh.lists_begin.texts, fresh.lists_end.texts);
            std::copy(std::begin(v.old.scene_end), std::end(v.old.scene_end), std::begin(kind));
            drawn = v.old.order_end;
            lists = v.old.lists_end;
            log = v.old.paint_end;
        }
        copy_logs(log, { m_rendered.state_keys.size(), m_rendered.bounds_log.size(), m_rendered.text_log.size(),
                         m_rendered.view_log.size() });
        std::size_t scene_end[6];
        DrawOrder order_end {};
        m_previous_scene.mark(scene_end, order_end);
        carry_kept(drawn, order_end, kind, LayerEnds::Closed);
        m_scene.append(m_previous_scene, kind, scene_end, drawn, order_end);
        copy_lists({ m_rendered.mouse_listeners.size(), m_rendered.hover_listeners.size(), m_rendered.dispatch_nodes.size(),
                     m_rendered.texts.size() });
    });
    if (!fits) return false;

    // Element texts in log order, the first of an id winning as when painting.
    auto fresh_text = std::move(m_next.element_text);
    m_next.element_text.clear();
    std::size_t next_copied = 0;
    for (std::size_t i = 0; i < m_next.text_log.size(); ++i) {
        auto const& element = m_next.text_log[i];
        if (next_copied < copied_text.size() && copied_text[next_copied].first == i) {
            auto range = copied_text[next_copied++].second;
            // The end is no element: it moves with the range's last one.
            if (range.end != std::size_t(-1)) range.end = range.end > range.begin ? texts(range.end - 1) + 1 : texts(range.begin);
            range.begin = texts(range.begin);
            m_next.element_text.try_emplace(element, range);
        } else if (auto it = fresh_text.find(element); it != fresh_text.end()) {
            m_next.element_text.try_emplace(element, it->second);
        }
    }

    // The other cached views' paintings moved with the lists around them: each mark by the
    // redrawn views before it. The logs hold every view's first-pass stretch before the paint
    // pass's.
    auto const redrawn = views.size();
    auto shifted = [](auto index, IndexShift const& shift, std::size_t steps) {
        return decltype(index)(std::ptrdiff_t(index) + shift.after(steps));
    };
    auto move_logs = [&](LogMarks& m, std::size_t steps) {
        m = { shifted(m.states, states, steps), shifted(m.bounds, bounds_log, steps), shifted(m.text_ids, text_ids, steps),
              shifted(m.views, view_log, steps) };
    };
    auto move_lists = [&](ListMarks& m, std::size_t steps) {
        m = { shifted(m.mouse, mouse, steps), shifted(m.hover, hover, steps), shifted(m.dispatch, dispatch, steps),
              shifted(m.texts, texts, steps) };
    };
    for (auto& [id, r] : m_view_records) {
        if (r.frame != m_frame_count) continue; // drawn in this frame, or stale
        r.frame = m_frame_count + 1;
        // The redrawn views wholly before the record's start, and before its end (those it holds
        // too).
        std::size_t before_begin = 0, before_end = 0;
        for (auto const& v : views) {
            if (v.old.place_end < r.place_begin) ++before_begin;
            if (v.old.place_end < r.place_end) ++before_end;
        }
        for (int k = 0; k < 6; ++k) {
            r.scene_begin[k] = shifted(r.scene_begin[k], scene[k], before_begin);
            r.scene_end[k] = shifted(r.scene_end[k], scene[k], before_end);
        }
        r.order_begin = shifted(r.order_begin, order, before_begin);
        r.order_end = shifted(r.order_end, order, before_end);
        move_lists(r.lists_begin, before_begin);
        move_lists(r.lists_end, before_end);
        move_logs(r.first_begin, before_begin);
        move_logs(r.first_end, before_end);
        move_logs(r.paint_begin, redrawn + before_begin);
        move_logs(r.paint_end, redrawn + before_end);
        if (r.dispatch_outer >= 0) r.dispatch_outer = int(dispatch(std::size_t(r.dispatch_outer)));
        ++m_replayed_views;
    }

    m_scene.background = m_previous_scene.background;
    // Content that moved (scrolled output) is compared as moved, over the whole scene, when the
    // frame is finished: damage worked out here would go unused.
    if (m_content_move) {
        m_spliced_damage.reset();
        return true;
    }
    // Only the redrawn stretches can differ: compare them alone rather than the whole scene.
    std::vector<Bounds> damage;
    for (auto const& v : views) {
        auto const& fresh = m_view_records[v.id];
        auto& before = m_splice_scratch[0];
        auto& after = m_splice_scratch[1];
        before.clear();
        after.clear();
        before.scale_factor = after.scale_factor = m_scene.scale_factor;
        before.background = after.background = m_scene.background;
        append_with_kept(before, m_previous_scene, m_kept_rendered, m_kept_next, v.old.scene_begin, v.old.scene_end,
                         v.old.order_begin, v.old.order_end);
        append_with_kept(after, m_scene, m_kept_next, m_kept_rendered, fresh.scene_begin, fresh.scene_end, fresh.order_begin,
                         fresh.order_end);
        auto changed = scene_damage(before, after);
        if (!changed) {
            m_spliced_damage.reset();
            return true;
        }
        damage.insert(damage.end(), changed->begin(), changed->end());
    }
    coalesce_damage(damage);
    m_spliced_damage = std::move(damage);
    return true;
}

}
