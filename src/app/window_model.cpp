/*
 * Carries out pane, focus, split, zoom, broadcast and notification operations on one window's
 * trees of panes, leaving real panes and the screen to the host. A pane is spawned first, which
 * gives it an id and a place in the live set, and only then put into a tree; on closing it leaves
 * the tree before the live set. focus_pane acts on the shown tab alone, so callers choose
 * workspace and tab first. The shown-tab accessors index straight from the active indices, so a
 * workspace with a tab must already exist.
 */
#include "app/window_model.hpp"

#include "app/layout_conversion.hpp"
#include "sys/verify.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace quorvex::app {

namespace {

constexpr char const* active_pane_missing = "active pane id is always present in the pane map";
// The oldest records go once a window holds more than this, so notifications that are never
// activated cannot pile up.
constexpr std::size_t notification_pane_limit = 200;

// Notification ids are unique across every window of the process, so that an activation can
// be matched to the one window that raised it.
std::atomic<std::uint64_t> next_notification_id { 1 };

// Walks the first `depth` steps of `path` down from `tree`; depth 0 gives `tree` itself, and path
// {1, 0} at depth 1 gives the root's second child. `depth` must not exceed the path's length. A
// leaf met too early or a child index out of range gives null. The result points into `tree`, so
// it lasts only until that tree changes.
PaneNode const* follow(PaneNode const& tree, PanePath const& path, std::size_t depth)
{
    PaneNode const* node = &tree;
    for (std::size_t k = 0; k < depth; ++k) {
        auto const* split = node->if_split();
        if (!split || path[k] >= split->children.size())
            return nullptr;
        node = &split->children[path[k]];
    }
    return node;
}

bool contains(std::vector<PaneId> const& ids, PaneId id)
{
    return std::ranges::find(ids, id) != ids.end();
}

}

WindowModel::WindowModel(PaneHost& host, ConfigPtr config, StartupPolicy policy)
    : m_host(host)
    , m_config(std::move(config))
    , m_startup(policy)
{
    // The methods dereference m_config without a null check, so a null pointer has to stop here.
    QV_VERIFY(m_config);
}

void WindowModel::set_config(ConfigPtr config)
{
    // Must come before the move below, which leaves `config` empty.
    QV_VERIFY(config);
    // The startup policy stays as the launch decided it: a reload that turns
    // run_startup_commands on must not arm the commands of tabs reopened in this window.
    m_config = std::move(config);
}

Workspace const& WindowModel::shown_workspace() const
{
    return m_workspaces[m_active_workspace];
}

Tab const& WindowModel::shown_tab() const
{
    auto const& workspace = shown_workspace();
    return workspace.tabs[workspace.active_tab];
}

Tab& WindowModel::shown_tab_mut()
{
    auto& workspace = shown_workspace_mut();
    return workspace.tabs[workspace.active_tab];
}

std::filesystem::path WindowModel::home_or_root() const
{
    auto home = m_host.home_dir();
    return home ? *home : std::filesystem::path("/");
}

PaneId WindowModel::spawn_pane(std::filesystem::path const& cwd,
                               std::optional<std::string> const& command)
{
    // The counter moves on with each spawn and is never wound back, so the id of a closed pane is
    // not given to a later one. The first id is 0, which makes 0 a real pane and not a "none"
    // value.
    PaneId const id = m_next_pane_id++;
    m_host.spawn_pane(id, cwd, command);
    m_panes.insert(id);
    return id;
}

void WindowModel::forget_pane(PaneId id)
{
    // The host is told only when the id was still live, so forgetting the same pane twice reaches
    // it once.
    if (m_panes.erase(id) != 0)
        m_host.forget_pane(id);
}

void WindowModel::forget_tree(PaneNode const& tree)
{
    for (PaneId id : panes::leaves(tree))
        forget_pane(id);
}

// Takes the pane out of its tab's tree and repairs what named it: the active pane, the zoom and
// the broadcast flag. A tab's only pane takes the whole tab with it, and a workspace's only tab is
// left to close_last_tab, whose answer decides whether the window stays.
bool WindowModel::close_pane(PaneId id)
{
    auto const location = locate_pane(id);
    if (!location)
        return true;
    auto const [w, t] = *location;
    auto& workspace = m_workspaces[w];
    auto& tab = workspace.tabs[t];

    // Taken before the removal, because the closed pane's position is needed to choose its
    // successor.
    auto const before = panes::leaves(tab.root);
    if (before.size() < 2) {
        if (workspace.tabs.size() < 2)
            return close_last_tab(w);
        remove_tab(w, t);
        return true;
    }

    panes::remove(tab.root, id);
    auto const after = panes::leaves(tab.root);
    if (tab.active_pane == id) {
        // The pane that moved into the closed one's place in leaf order, or the new last one.
        auto const found = std::ranges::find(before, id);
        // With leaves 4, 5, 6, closing 5 gives index 1, and the remaining 4, 6 make 6 active.
        // Closing 6 gives index 2, held to 1, so 5 becomes active.
        std::size_t const index = found == before.end() ? 0 : found - before.begin();
        tab.active_pane = after[std::min(index, after.size() - 1)];
    }
    // A zoom must name a pane the tab still holds, and a single remaining pane has nothing to be
    // zoomed over.
    if (tab.zoomed == id || after.size() < 2)
        tab.zoomed.reset();
    forget_pane(id);
    sync_broadcast(w, t);
    // focus_pane works on the shown tab, so closing a pane in a background tab leaves the keyboard
    // focus where it is.
    if (w == m_active_workspace && t == workspace.active_tab)
        focus_pane(tab.active_pane);
    save_workspaces();
    m_host.request_repaint();
    return true;
}

void WindowModel::focus_pane(PaneId id)
{
    if (!m_panes.contains(id))
        return;
    auto& tab = shown_tab_mut();
    // Callers show the pane's tab first; an id from elsewhere would leave the shown tab with an
    // active pane it does not hold.
    if (!contains(panes::leaves(tab.root), id))
        return;
    tab.active_pane = id;
    // An existing zoom follows the focus; otherwise the tab would go on showing a pane other than
    // its active one.
    if (tab.zoomed)
        tab.zoomed = id;
    m_host.focus_pane(id);
    sync_tree_to_active_pane();
    m_host.request_repaint();
}

// Does the bookkeeping of focus_pane without asking the host for focus, which the pane already
// has. Repeated calls with the same pane return false and leave the directory tree alone.
bool WindowModel::adopt_active_pane(PaneId id)
{
    auto& tab = shown_tab_mut();
    if (tab.active_pane == id || !contains(panes::leaves(tab.root), id))
        return false;
    tab.active_pane = id;
    if (tab.zoomed)
        tab.zoomed = id;
    sync_tree_to_active_pane();
    return true;
}

bool WindowModel::set_bell(PaneLocation where, bool on)
{
    if (where.workspace >= m_workspaces.size())
        return false;
    auto& tabs = m_workspaces[where.workspace].tabs;
    if (where.tab >= tabs.size() || tabs[where.tab].bell == on)
        return false;
    tabs[where.tab].bell = on;
    return true;
}

PaneId WindowModel::active_pane() const
{
    PaneId const id = shown_tab().active_pane;
    QV_VERIFY_MSG(m_panes.contains(id), active_pane_missing);
    return id;
}

FocusOrigin WindowModel::focus_location() const
{
    switch (m_host.focused_area()) {
    case FocusArea::Tree:
        // The 0 only fills the field. Pane ids start at 0, so readers must test the kind before
        // using the pane.
        return { FocusOrigin::Kind::Tree, 0 };
    case FocusArea::Workspaces:
        return { FocusOrigin::Kind::Workspaces, 0 };
    case FocusArea::Terminal:
    case FocusArea::Other:
        break;
    }
    return { FocusOrigin::Kind::Terminal, shown_tab().active_pane };
}

std::optional<PaneLocation> WindowModel::locate_pane(PaneId id) const
{
    for (std::size_t w = 0; w < m_workspaces.size(); ++w) {
        auto const& tabs = m_workspaces[w].tabs;
        for (std::size_t t = 0; t < tabs.size(); ++t) {
            // An id sits in one tree at most, so the first match is the only one.
            if (panes::path_to(tabs[t].root, id))
                return PaneLocation { w, t };
        }
    }
    return std::nullopt;
}

// Measures from the leftmost to the rightmost edge of the panes that have bounds, using the cell
// width of the first such pane. Panes at 0 to 400 and 402 to 802 with padding 5 and cells 8 wide
// give (802 - 0 - 10) / 8 = 99 columns. Fractions are cut off.
std::uint64_t WindowModel::active_tab_columns() const
{
    std::optional<float> left;
    std::optional<float> right;
    float cell_width = 0;
    for (PaneId id : panes::leaves(shown_tab().root)) {
        QV_VERIFY_MSG(m_panes.contains(id), "every leaf of the shown tab is a live pane");
        auto const bounds = m_host.pane_bounds(id);
        if (!bounds)
            continue;
        if (!left)
            cell_width = m_host.pane_cell_size(id).width;
        left = std::min(left.value_or(bounds->x), bounds->x);
        right = std::max(right.value_or(bounds->x + bounds->width), bounds->x + bounds->width);
    }
    if (!left)
        return 80;
    double const columns
        = (double(*right) - double(*left) - 2.0 * double(m_config->window.padding.x))
        / double(cell_width);
    // NaN, as from zero width over a zero cell width, fails every ordering test and so needs its
    // own check. Converting a NaN or a negative number to an unsigned integer could be undefined.
    if (std::isnan(columns) || columns <= 0)
        return 0;
    // This is 2 to the 64th, the first value too large for the result type; infinity from a zero
    // cell width ends here too.
    if (columns >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(columns);
}

// `new_pane` must come from spawn_pane already, since focus_pane ignores ids outside the live set.
// The split has to precede the focus, because it looks for its place by the pane that is still
// active.
void WindowModel::insert_split(PaneId new_pane, SplitDirection direction)
{
    auto& tab = shown_tab_mut();
    // The active pane is always a leaf of the shown tab, so the split always finds its target.
    QV_VERIFY(panes::split(tab.root, tab.active_pane, direction, new_pane));
    // Left set, the zoom would move to the new pane in focus_pane and hide the split just made.
    tab.zoomed.reset();
    if (tab.broadcast)
        m_host.set_pane_broadcast(new_pane, true);
    focus_pane(new_pane);
    save_workspaces();
}

void WindowModel::split_active_pane(SplitDirection direction)
{
    // The directory is read from the pane being split, before the new one takes over as active.
    auto const directory = m_host.pane_cwd(active_pane()).value_or(home_or_root());
    insert_split(spawn_pane(directory, std::nullopt), direction);
}

// Turns a distance in cells into a share of the split. A pane 398 wide gives a slot of 400; at
// ratio 0.5 the split is taken to be 800 wide, so 5 cells of width 8 become 40 / 800 = 0.05.
// Without bounds or a split on this axis nothing happens.
void WindowModel::resize_active_pane(Axis axis, float cells)
{
    auto& tab = shown_tab_mut();
    PaneId const pane = tab.active_pane;
    auto const bounds = m_host.pane_bounds(pane);
    if (!bounds)
        return;
    auto const cell = m_host.pane_cell_size(pane);
    bool const horizontal = axis == Axis::Horizontal;
    float const slot = (horizontal ? bounds->width : bounds->height) + 2;

    auto const path = panes::path_to(tab.root, pane);
    if (!path)
        return;
    // The nearest ancestor split of the wanted axis decides the estimated extent.
    PaneSplit const* nearest = nullptr;
    std::size_t child = 0;
    // Counts up from the pane towards the root. Splits passed over run along the other axis, so
    // the pane still spans the whole of its child in the split that is found, which is what lets
    // its size stand for that child's share.
    for (std::size_t depth = path->size(); depth-- > 0;) {
        auto const* node = follow(tab.root, *path, depth);
        auto const* split = node ? node->if_split() : nullptr;
        if (split && split->axis == axis) {
            nearest = split;
            child = (*path)[depth];
            break;
        }
    }
    if (!nearest || child >= nearest->ratios.size())
        return;
    float const extent = slot / nearest->ratios[child];
    // A ratio of 0 gives an infinite extent, and the divisions below need a finite positive one.
    if (!std::isfinite(extent) || !(extent > 0))
        return;

    float const cell_extent = horizontal ? cell.width : cell.height;
    float const least = horizontal ? 20 * cell.width : 3 * cell.height;
    float const pad = horizontal ? m_config->window.padding.x : m_config->window.padding.y;
    // The cap keeps the minimum under half, so two neighbours can both meet it even in a narrow
    // split. With padding 4, cells 8 wide and an extent of 800 it is (8 + 160 + 2) / 800 = 0.2125;
    // at an extent of 300 the 0.57 is cut to 0.45.
    float const minimum = std::min((2 * pad + least + 2) / extent, 0.45f);
    float const delta = cells * cell_extent / extent;
    if (panes::resize_toward(tab.root, pane, axis, delta, minimum)) {
        save_workspaces();
        m_host.request_repaint();
    }
}

void WindowModel::close_other_panes()
{
    auto& tab = shown_tab_mut();
    PaneId const keep = tab.active_pane;
    auto others = panes::leaves(tab.root);
    // The list is a separate copy of the ids, so the loop below can change the tree while going
    // through it.
    std::erase(others, keep);
    if (others.empty())
        return;
    for (PaneId id : others) {
        panes::remove(tab.root, id);
        forget_pane(id);
    }
    tab.zoomed.reset();
    // With one leaf left this switches broadcast off and tells the surviving pane.
    sync_broadcast(m_active_workspace, shown_workspace().active_tab);
    focus_pane(keep);
    save_workspaces();
}

// Picks the pane whose centre is nearest along the wanted direction, among those sharing some rows
// (for left and right) or columns (for up and down) with the active one. From the side panels,
// Right returns to the active pane and other directions do nothing. Left with no pane to go to
// moves on to the tree.
void WindowModel::focus_pane_in_direction(SplitDirection direction)
{
    auto const area = m_host.focused_area();
    if (area == FocusArea::Tree || area == FocusArea::Workspaces) {
        if (direction == SplitDirection::Right)
            focus_pane(shown_tab().active_pane);
        return;
    }

    auto const& tab = shown_tab();
    PaneId const active = tab.active_pane;
    auto const ids = panes::leaves(tab.root);
    std::optional<PaneId> target;
    if (tab.zoomed) {
        // A zoomed tab shows one pane, so focus walks the leaves in order instead of the screen.
        auto const index = static_cast<std::size_t>(std::ranges::find(ids, active) - ids.begin());
        bool const forward
            = direction == SplitDirection::Right || direction == SplitDirection::Down;
        // With leaves 3, 7, 9 and 7 active, Right or Down goes to 9 and Left or Up to 3. There is
        // no wrap at the ends.
        if (forward && index + 1 < ids.size())
            target = ids[index + 1];
        else if (!forward && index > 0 && index < ids.size())
            target = ids[index - 1];
    } else if (auto const a = m_host.pane_bounds(active)) {
        float const acx = a->x + a->width / 2;
        float const acy = a->y + a->height / 2;
        std::optional<float> best;
        for (PaneId id : ids) {
            if (id == active)
                continue;
            auto const c = m_host.pane_bounds(id);
            if (!c)
                continue;
            float const ccx = c->x + c->width / 2;
            float const ccy = c->y + c->height / 2;
            // The comparisons are strict, so panes that only touch at an edge or corner do not
            // overlap.
            bool const rows_overlap = a->y < c->y + c->height && a->y + a->height > c->y;
            bool const columns_overlap = a->x < c->x + c->width && a->x + a->width > c->x;
            std::optional<float> distance;
            switch (direction) {
            // From a centre at 200, overlapping panes centred at 600 and 1000 are 400 and 800
            // away, and the first is taken.
            case SplitDirection::Right:
                if (rows_overlap && ccx > acx)
                    distance = ccx - acx;
                break;
            case SplitDirection::Left:
                if (rows_overlap && ccx < acx)
                    distance = acx - ccx;
                break;
            case SplitDirection::Down:
                if (columns_overlap && ccy > acy)
                    distance = ccy - acy;
                break;
            case SplitDirection::Up:
                if (columns_overlap && ccy < acy)
                    distance = acy - ccy;
                break;
            }
            // Strictly smaller only: on a tie the earlier leaf wins.
            if (distance && (!best || *distance < *best)) {
                best = distance;
                target = id;
            }
        }
    }
    if (target) {
        focus_pane(*target);
        return;
    }
    if (direction == SplitDirection::Left) {
        m_host.focus_tree_in_drawer();
        m_host.request_repaint();
    }
}

// Pushes the tab's flag to its live panes and clears it first when fewer than two remain. Run it
// after the tree or the flag changes, because the host keeps the setting per pane.
void WindowModel::sync_broadcast(std::size_t workspace, std::size_t tab_index)
{
    if (workspace >= m_workspaces.size() || tab_index >= m_workspaces[workspace].tabs.size())
        return;
    auto& tab = m_workspaces[workspace].tabs[tab_index];
    auto const ids = panes::leaves(tab.root);
    if (ids.size() < 2)
        tab.broadcast = false;
    for (PaneId id : ids) {
        if (m_panes.contains(id))
            m_host.set_pane_broadcast(id, tab.broadcast);
    }
}

void WindowModel::sync_tree_to_active_pane()
{
    if (!m_config->tree.follow_cwd)
        return;
    if (auto const directory = m_host.pane_cwd(active_pane()))
        m_host.follow_directory(*directory);
}

std::uint64_t WindowModel::remember_notification_pane(PaneId pane)
{
    // Relaxed order is enough: the increment is atomic, so ids stay unique, and no other data is
    // published through the counter.
    std::uint64_t const id = next_notification_id.fetch_add(1, std::memory_order_relaxed);
    m_notification_panes[id] = pane;
    // The map is sorted by id and ids grow, so its first entry is the oldest. Adding a 201st
    // record drops that one.
    while (m_notification_panes.size() > notification_pane_limit)
        m_notification_panes.erase(m_notification_panes.begin());
    return id;
}

std::optional<PaneId> WindowModel::notification_pane(std::uint64_t notification) const
{
    auto const found = m_notification_panes.find(notification);
    if (found == m_notification_panes.end())
        return std::nullopt;
    return found->second;
}

WindowModel::NotificationTarget WindowModel::take_notification_pane(std::uint64_t notification)
{
    auto const found = m_notification_panes.find(notification);
    if (found == m_notification_panes.end())
        return NotificationTarget::NotMine;
    // Copied out first, because the erase invalidates `found`. The record goes even when the pane
    // is no longer there, so a second activation gives NotMine.
    PaneId const pane = found->second;
    m_notification_panes.erase(found);
    auto const location = locate_pane(pane);
    if (!location)
        return NotificationTarget::PaneGone;
    // The workspace is set before the tab because shown_workspace_mut reads it, and both before
    // focus_pane, which turns away a pane outside the shown tab.
    m_active_workspace = location->workspace;
    m_selected_workspace = location->workspace;
    shown_workspace_mut().active_tab = location->tab;
    focus_pane(pane);
    return NotificationTarget::Shown;
}

void WindowModel::toggle_zoom()
{
    auto& tab = shown_tab_mut();
    if (tab.zoomed)
        tab.zoomed.reset();
    else if (panes::leaves(tab.root).size() > 1)
        tab.zoomed = tab.active_pane;
    else
        m_host.show_notice("zoom needs more than one pane in the tab");
    m_host.request_repaint();
}

void WindowModel::toggle_broadcast()
{
    auto& tab = shown_tab_mut();
    if (panes::leaves(tab.root).size() < 2) {
        m_host.show_notice("broadcast needs more than one pane in the tab");
        return;
    }
    // Only the tab's flag changes here; sync_broadcast carries it to the panes.
    tab.broadcast = !tab.broadcast;
    sync_broadcast(m_active_workspace, shown_workspace().active_tab);
    m_host.request_repaint();
}

void WindowModel::equalize_shown_tab()
{
    panes::equalize(shown_tab_mut().root);
    save_workspaces();
    m_host.request_repaint();
}

void WindowModel::swap_active_pane()
{
    auto& tab = shown_tab_mut();
    // When no swap takes place, nothing is saved or repainted.
    if (panes::swap_with_neighbour(tab.root, tab.active_pane)) {
        save_workspaces();
        m_host.request_repaint();
    }
}

// Gives true when the ratios were reset to `start` or the divider moved. If a drag had taken
// shares 0.5 and 0.5 to 0.6 and 0.4, the next call puts back 0.5 and 0.5 and then applies `delta`,
// so `delta` must be measured from the press and not from the previous call. Without `start` it
// applies to the current ratios.
bool WindowModel::drag_divider(PanePath const& path, std::size_t depth, std::size_t divider,
                               float delta, float minimum, std::span<float const> start)
{
    if (depth > path.size())
        return false;
    bool restored = false;
    if (!start.empty()) {
        PaneNode* node = &shown_tab_mut().root;
        for (std::size_t k = 0; node && k < depth; ++k) {
            auto* split = node->if_split();
            node = split && path[k] < split->children.size() ? &split->children[path[k]] : nullptr;
        }
        auto* split = node ? node->if_split() : nullptr;
        // Equal sizes are checked first, as std::equal reads as many elements from the second
        // range as the first holds. A split that gained or lost a child during the drag keeps its
        // present ratios.
        if (split && split->ratios.size() == start.size() && !std::equal(start.begin(), start.end(), split->ratios.begin())) {
            split->ratios.assign(start.begin(), start.end());
            restored = true;
        }
    }
    bool const moved
        = panes::resize_divider(shown_tab_mut().root, path, depth, divider, delta, minimum);
    if (moved || restored)
        m_host.request_repaint();
    return moved || restored;
}

void WindowModel::end_divider_drag()
{
    save_workspaces();
    m_host.request_repaint();
}

}
