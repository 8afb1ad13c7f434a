// The file tree under the pointer: presses and context menus on rows, and drags of paths dropped
// on a row or the background, the list scrolling while a drag is held near its top or bottom.

#include "tree/file_tree.hpp"
#include "tree/file_tree_support.hpp"
#include "ui/elements.hpp"

#include <algorithm>

namespace quorvex::tree {

namespace fs = std::filesystem;

// --- Pointer -----------------------------------------------------------------------------------

void FileTree::press_row(std::size_t index, int click_count, ui::Window& window, Cx& cx)
{
    if (!m_focus.is_focused(window))
        window.focus(m_focus);
    if (!m_rows.empty())
        set_selected(index, cx);
    auto const* row = selected_row();
    // A press with a count of 1 toggles a directory, and the second press of a double click must
    // leave it alone, or it would flip straight back. A file is only selected by the first press
    // and opened by the second.
    if (row && click_count <= 1) {
        if (row->kind == RowKind::Entry && row->is_dir) {
            // Copied because `row` points into the tree's rows, and the path must outlast any
            // change collapse or expand makes to them.
            fs::path const path = row->path;
            if (row->expanded)
                collapse(path, cx);
            else
                expand(path, cx);
        }
    } else if (row && !row->is_dir) {
        open_selected(cx);
    }
    cx.notify();
}

void FileTree::open_row_menu(std::size_t index, ui::Point position, ui::Window& window, Cx& cx)
{
    if (!m_focus.is_focused(window))
        window.focus(m_focus);
    if (!m_rows.empty())
        set_selected(index, cx);
    // The menu keeps the row's index, not its path, so render_menu has to check the index against
    // the rows again at each draw.
    m_menu = TreeMenu { TreeMenu::Target::Row, index, position };
    cx.notify();
}

void FileTree::open_background_menu(ui::Point position, ui::Window& window, Cx& cx)
{
    if (!m_focus.is_focused(window))
        window.focus(m_focus);
    m_menu = TreeMenu { TreeMenu::Target::Background, 0, position };
    cx.notify();
}

void FileTree::close_menu(Cx& cx)
{
    m_menu.reset();
    cx.notify();
}

void FileTree::drop_on_row(std::size_t index, fs::path const& dragged, Cx& cx)
{
    // The index dates from when the row was drawn and may lie past the end by now. Such a drop,
    // like one on a Loading or More row, goes to the root.
    if (index >= m_rows.size() || m_rows[index].kind != RowKind::Entry) {
        drop_on_background(dragged, cx);
        return;
    }
    auto const& row = m_rows[index];
    // A file stands for the directory that holds it: a drop on /a/b.txt moves into /a, while a
    // drop on the directory /a/c moves into /a/c.
    std::optional<fs::path> destination = row.is_dir ? std::optional(row.path) : parent_of(row.path);
    if (!destination)
        return;
    move_entry(dragged, *destination, cx);
}

void FileTree::drop_on_background(fs::path const& dragged, Cx& cx)
{
    move_entry(dragged, m_root, cx);
}

void FileTree::drag_moved(ui::Bounds list, ui::Point pointer, Cx& cx)
{
    // Inside the 28 px bands the speed grows by 0.4 per pixel, negative meaning upward. With the
    // list's top at 100 the band ends at 128: a pointer at 108 gives -20 * 0.4 = -8, and one at 78
    // gives -20, which is clamped to -16.
    float speed = 0;
    if (pointer.x < list.left() || pointer.x > list.right())
        speed = 0;
    else if (pointer.y < list.top() + 28)
        speed = (pointer.y - (list.top() + 28)) * 0.4f;
    else if (pointer.y > list.bottom() - 28)
        speed = (pointer.y - (list.bottom() - 28)) * 0.4f;
    m_drag_scroll_speed = std::clamp(speed, -16.0f, 16.0f);
    // The flag keeps one chain of ticks running. Later moves only change the speed, which the next
    // tick reads.
    if (m_drag_scroll_speed != 0 && !m_drag_scroll_active) {
        m_drag_scroll_active = true;
        m_drag_scroll = cx.timer(std::chrono::milliseconds(16), [](ui::WeakEntity<FileTree> self, ui::App& app) {
            self.update(app, [](FileTree& tree, Cx& c) { tree.drag_scroll_tick(c); });
        });
    }
}

void FileTree::drag_scroll_tick(Cx& cx)
{
    ui::Window* dragging = nullptr;
    for (auto* window : cx.app().windows()) {
        if (window->has_active_drag())
            dragging = window;
    }
    // The chain ends itself here, once the pointer has left the bands or no window has a drag any
    // more, so the drop handlers need not stop it.
    if (m_drag_scroll_speed == 0 || !dragging) {
        m_drag_scroll_speed = 0;
        m_drag_scroll_active = false;
        return;
    }
    // The framework's offset grows downward; the content is the rows and the bottom padding.
    float const content = static_cast<float>(m_rows.size()) * row_height + list_bottom_padding;
    float const visible = m_scroll.viewport().size.height;
    // Kept at 0 or above because std::clamp needs its lower bound no higher than its upper one;
    // rows that all fit then hold the offset at 0.
    float const furthest = std::max(content - visible, 0.0f);
    auto offset = m_scroll.offset();
    offset.y = std::clamp(offset.y + m_drag_scroll_speed, 0.0f, furthest);
    m_scroll.set_offset(offset);
    cx.notify();
    m_drag_scroll = cx.timer(std::chrono::milliseconds(16), [](ui::WeakEntity<FileTree> self, ui::App& app) {
        self.update(app, [](FileTree& tree, Cx& c) { tree.drag_scroll_tick(c); });
    });
}

ui::AnyElement DragLabel::render(ui::Window&, ui::Context<DragLabel>&)
{
    return ui::into_element(ui::div()
                                .p_y(ui::rems(0.25f))
                                .p_x(ui::rems(0.5f))
                                .rounded(ui::rems(0.375f))
                                .bg(ui::Rgba { 0, 0, 0, 1 })
                                .text_size(ui::px(12))
                                .text_color(ui::Rgba { 1, 1, 1, 1 })
                                .child(ui::text(m_label)));
}

}
