// Cached views: the records of what a view made in the last frame (logs, hitboxes, listeners,
// dispatch nodes, texts), and their replay when the view is not rendered again.

#include "ui/window.hpp"

#include <algorithm>

namespace ui {

// --- Cached views ------------------------------------------------------------------------------

Window::LogMarks Window::log_marks() const
{
    // The fields are filled by position, so this order must follow the declaration of LogMarks.
    // Two marks taken before and after some work enclose the half-open range of log entries which
    // that work added.
    return { m_next.state_keys.size(), m_next.bounds_log.size(), m_next.text_log.size(), m_next.view_log.size() };
}

// Covers the lists that painting fills. Prepaint compares two of these marks to prove that no list
// grew; paint uses them as the ranges to copy on replay.
Window::ListMarks Window::list_marks() const
{
    return { m_next.mouse_listeners.size(), m_next.hover_listeners.size(), m_next.dispatch_nodes.size(),
             m_next.texts.size() };
}

// Decides whether the record of the last frame can stand in for rendering the view. Only after a
// true result may the two replay steps run, since both read the copy stored here in m_replaying.
bool Window::begin_cached_view(EntityId id, Bounds bounds)
{
    if (m_refreshed_this_frame || m_notified_this_frame.contains(id)) return false;
    auto it = m_view_records.find(id);
    if (it == m_view_records.end()) return false;
    // A record made while the count is 7 is stamped 8, and so matches only while the count stands
    // at 8. An older record would hold indices into lists that m_rendered no longer has.
    auto const& r = it->second;
    // Listeners captured the indices of the hitboxes: they must come out the same.
    bool const same = r.complete && r.frame == m_frame_count && r.bounds == bounds && r.mask == content_mask()
        && r.opacity == opacity() && r.global_id == current_global_id() && r.hitboxes_begin == m_next.hitboxes.size()
        && r.text_style == text_style();
    if (!same) return false;
    // A copy is needed because the prepaint replay blanks the entry in m_view_records before the
    // old ranges have been read.
    m_replaying.insert_or_assign(id, r);
    return true;
}

// Repeats what the logged elements did: each entry goes back both into its log and into the table
// it stands for. The text log is left to the paint replay, because text ranges must be shifted as
// well.
void Window::replay_logs(LogMarks const& begin, LogMarks const& end, InnerRecords inner_records)
{
    for (auto i = begin.states; i < end.states && i < m_rendered.state_keys.size(); ++i) {
        auto key = m_rendered.state_keys[i];
        // The element did not run in this frame, so its state is stamped as used on its behalf.
        if (auto slot = m_element_states.find(key); slot != m_element_states.end()) slot->second.used_in_frame = m_frame_count + 1;
        m_next.state_keys.push_back(key);
    }
    for (auto i = begin.bounds; i < end.bounds && i < m_rendered.bounds_log.size(); ++i) {
        auto const& [element, b] = m_rendered.bounds_log[i];
        // The first bounds given for an element in this frame stay, while the log below takes an
        // entry each time.
        m_next.element_bounds.try_emplace(element, b);
        m_next.bounds_log.emplace_back(element, b);
    }
    for (auto i = begin.views; i < end.views && i < m_rendered.view_log.size(); ++i) {
        auto view = m_rendered.view_log[i];
        m_next.views.insert(view);
        // Parent links have no log of their own; they are found through the view, and a link
        // already set in this frame wins.
        if (auto parent = m_rendered.view_parents.find(view); parent != m_rendered.view_parents.end())
            m_next.view_parents.try_emplace(view, parent->second);
        m_next.view_log.push_back(view);
        // A cached view inside is now painted at other indices: it records afresh next time.
        if (inner_records == InnerRecords::Invalidate)
            if (auto inner = m_view_records.find(view); inner != m_view_records.end()) inner->second.complete = false;
    }
}

// Writes a fresh record while it replays, so that the next frame can replay this one in turn.
void Window::replay_cached_view_prepaint(EntityId id)
{
    auto const old = m_replaying.at(id);
    record_cached_view_prepaint_begin(id, old.bounds, old.view);
    // begin_cached_view required the list to be exactly hitboxes_begin long, so each copied hitbox
    // lands on its old index and the ids held by listeners still fit.
    m_next.hitboxes.insert(m_next.hitboxes.end(), m_rendered.hitboxes.begin() + std::ptrdiff_t(old.hitboxes_begin),
                           m_rendered.hitboxes.begin() + std::ptrdiff_t(old.hitboxes_end));
    replay_logs(old.first_begin, old.first_end);
    record_cached_view_prepaint_end(id);
}

void Window::replay_cached_view_paint(EntityId id)
{
    auto const old = m_replaying.at(id);
    record_cached_view_paint_begin(id);
    {
        // This must come before the copies below: m_next.texts.size() is still the index at which
        // the first carried text will land.
        auto const& fresh = m_view_records[id];
        carry_kept(old.order_begin, old.order_end, old.scene_begin, fresh.scene_begin, fresh.order_begin,
                   old.lists_begin.texts, m_next.texts.size());
        carry_layers(old.order_begin, old.order_end, old.scene_begin, fresh.scene_begin, fresh.order_begin,
                     old.lists_begin.texts, m_next.texts.size(),
                     std::int64_t(fresh.place_begin) - std::int64_t(old.place_begin), LayerEnds::Closed);
    }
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
        // With an old begin of 10 and a new base of 4, parent 12 becomes 6. A parent below 10 lay
        // outside the view, so the node is hung under the node open now, or becomes a root if
        // there is none.
        node.parent = node.parent >= int(old.lists_begin.dispatch) ? node.parent - int(old.lists_begin.dispatch) + int(dispatch_base) : outer;
        m_next.dispatch_nodes.push_back(std::move(node));
    }
    // Taken before the copy, as the new index of the first text.
    auto const texts_base = m_next.texts.size();
    copy(m_next.texts, m_rendered.texts, old.lists_begin.texts, old.lists_end.texts);
    for (auto i = old.paint_begin.text_ids; i < old.paint_end.text_ids; ++i) {
        auto const& element = m_rendered.text_log[i];
        auto range = m_rendered.element_text.find(element);
        if (range == m_rendered.element_text.end()) continue;
        // With an old begin of 20 and a new base of 5, the range 22 to 25 becomes 7 to 10. An end
        // of size_t(-1) is a marker and not an index, so it passes unshifted.
        TextRange moved { range->second.begin - old.lists_begin.texts + texts_base,
                          range->second.end == std::size_t(-1) ? range->second.end : range->second.end - old.lists_begin.texts + texts_base };
        if (m_next.element_text.try_emplace(element, moved).second) m_next.text_log.push_back(element);
    }
    replay_logs(old.paint_begin, old.paint_end);
    // The places of the views inside stay taken: drawn again alone, the view takes them again.
    m_next_place += old.place_end - old.place_begin - 1;
    // Takes the closing place. For old places 5 to 9 and a new begin of 20, the counter stood at
    // 21, the line above moved it to 24, and 24 is taken here: the same distance of 4.
    record_cached_view_paint_end(id);
    ++m_replayed_views;
}

// Stores each value that begin_cached_view compares; a new condition there needs its value saved
// here.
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
    // Only the order is compared below; the scene positions are fetched because mark fills both.
    std::size_t scene[6];
    DrawOrder order {};
    m_scene.mark(scene, order);
    r.complete = order == r.order_begin && r.lists_begin == list_marks() && m_deferred.size() == r.deferred;
}

// Overwrites the scene and list marks from prepaint, which have served their check at its end.
// From here on they delimit what painting adds.
void Window::record_cached_view_paint_begin(EntityId id)
{
    auto& r = m_view_records[id];
    r.paint_begin = log_marks();
    // One place is taken on entry and one at the end, so the places of views painted in between
    // lie inside this pair.
    r.place_begin = m_next_place++;
    m_scene.mark(r.scene_begin, r.order_begin);
    r.lists_begin = list_marks();
    r.paint_hitboxes = m_next.hitboxes.size();
    r.dispatch_outer = m_dispatch_stack.empty() ? -1 : m_dispatch_stack.back();
}

// Closes the ranges opened at the paint begin. It can only take completeness away, never restore
// what prepaint denied.
void Window::record_cached_view_paint_end(EntityId id)
{
    auto& r = m_view_records[id];
    r.paint_end = log_marks();
    r.place_end = m_next_place++;
    m_scene.mark(r.scene_end, r.order_end);
    r.lists_end = list_marks();
    // A view that added hitboxes while painting cannot be replayed.
    r.complete = r.complete && m_next.hitboxes.size() == r.paint_hitboxes;
}

}
