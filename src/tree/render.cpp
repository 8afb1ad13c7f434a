// Drawing the file tree: header, the virtualised row list with git colours, the status line of
// the filter and of the delete questions, the context menu, and the pointer listeners of rows,
// list and menu (presses, drags, drops, auto-scroll).

#include "chrome/caret.hpp"
#include "chrome/chrome.hpp"
#include "chrome/panel.hpp"
#include "sys/unicode.hpp"
#include "tree/file_tree.hpp"
#include "tree/file_tree_support.hpp"
#include "ui/elements.hpp"

#include <algorithm>

namespace quorvex::tree {

namespace fs = std::filesystem;

namespace {

using Cx = FileTree::Cx;

using chrome::blend;
using chrome::to_ui;

config::HslColor opaque_black()
{
    return config::HslColor { 0, 0, 0, 1 };
}

// Turns a count of characters into a count of bytes, since the filter's cursor counts characters
// and the text layout counts bytes. For "né" and 2 characters it adds 1 and then 2, giving 3. A
// count past the end stops at the end of the text.
std::size_t byte_offset(std::string_view text, std::size_t characters)
{
    std::size_t offset = 0;
    while (characters > 0 && offset < text.size()) {
        offset += sys::unicode::decode_utf8(text.substr(offset)).length;
        --characters;
    }
    return offset;
}

// The characters before the byte nearest to `point`; a byte inside a character counts it.
std::size_t character_at(ui::TextLayoutHandle const& layout, ui::Point point, std::string_view text)
{
    // The layout answers in bytes; with no answer the cursor goes to the start. In "né" the é
    // fills bytes 1 and 2, so offset 1 gives 1 character, while offsets 2 and 3 both give 2. The
    // loop relies on decode_utf8 reporting a length of at least 1, or it would not end.
    auto const offset = layout.closest_index_for_point(point).value_or(0);
    std::size_t characters = 0;
    for (std::size_t at = 0; at < offset && at < text.size(); ++characters)
        at += sys::unicode::decode_utf8(text.substr(at)).length;
    return characters;
}

}

ui::Rgba git_color(git::GitState state, config::Theme const& theme)
{
    // There is no default case, so a compiler can warn when a state is added without a colour. The
    // return after the switch covers a value that matches no case.
    switch (state) {
    case git::GitState::Untracked: return blend(theme.ansi[2], theme.background, 0.4f);
    case git::GitState::Added: return to_ui(theme.ansi[2]);
    case git::GitState::Renamed: return to_ui(theme.ansi[6]);
    case git::GitState::Modified: return to_ui(theme.ansi[3]);
    case git::GitState::Deleted: return to_ui(theme.ansi[1]);
    case git::GitState::Conflicted: return to_ui(theme.ansi[9]);
    }
    return to_ui(theme.foreground);
}

ui::AnyElement FileTree::render(ui::Window& window, Cx& cx)
{
    auto const& theme = *m_theme;
    auto panel = blend(theme.background, opaque_black(), 0.25f);
    // The configured opacity is held between 0.1 and 1, so a setting of 0 still leaves a faint
    // panel and one of 1.7 counts as 1. It scales the alpha the blended colour already has.
    panel = panel.with_alpha(panel.a * std::clamp(m_config->window.opacity, 0.1f, 1.0f));
    // The listeners below are kept with the elements and run after this call returns, so they hold
    // the tree weakly and do not keep it alive.
    auto const weak = cx.weak_entity();

    std::string const header_text = shown_name(m_root);
    auto header = ui::div()
                      .id("file-tree-header")
                      .flex_none()
                      .pt(ui::rems(0.5f))
                      .pb(ui::rems(0.5f))
                      .pr(ui::rems(0.75f))
                      .pl(header_inset ? ui::px(34) : ui::rems(0.75f))
                      .text_color(blend(theme.foreground, theme.background, 0.3f))
                      .whitespace_nowrap()
                      .truncate()
                      .on_mouse_down(ui::MouseButton::Right, [weak](ui::MouseDownEvent const& e, ui::Window& w, ui::App& app) {
                          w.stop_propagation();
                          weak.update(app, [&](FileTree& tree, Cx& c) { tree.open_background_menu(e.position, w, c); });
                      })
                      .child(ui::text(header_text));

    std::size_t const count = m_rows.size();
    // Only the rows in the range the list asks for are built, so a large tree costs no more to
    // draw than what is in view. The list shares m_scroll with drag_scroll_tick, and its bottom
    // padding is the same list_bottom_padding that the tick adds to the content's height; changing
    // one alone would move the end of the auto-scroll.
    auto list = ui::uniform_list("file-tree-list", count,
        [weak](std::size_t begin, std::size_t end, ui::Window& w, ui::App& app) {
            std::vector<ui::AnyElement> items;
            auto strong = weak.upgrade();
            // The callback runs after render has returned, so the tree may be gone; an empty list
            // is the answer then.
            if (!strong)
                return items;
            FileTree const& tree = strong->read(app);
            // The range was worked out from `count`, so it is checked against the rows as they are
            // now, in case they have become fewer.
            for (std::size_t i = begin; i < end && i < tree.m_rows.size(); ++i)
                items.push_back(tree.render_row(i, w, weak));
            return items;
        })
                    .track_scroll(m_scroll)
                    .size_full()
                    .pb(ui::px(list_bottom_padding));
    // The minimum height of 0 lets the box shrink below the height of its rows, so that the list
    // scrolls instead of pushing the status line out of the panel.
    auto list_box = ui::div()
                        .id("file-tree-rows")
                        .flex_1()
                        .min_h(ui::px(0))
                        .overflow_hidden()
                        .on_mouse_down(ui::MouseButton::Right, [weak](ui::MouseDownEvent const& e, ui::Window& w, ui::App& app) {
                            w.stop_propagation();
                            weak.update(app, [&](FileTree& tree, Cx& c) { tree.open_background_menu(e.position, w, c); });
                        })
                        .on_drop<drag::DraggedPath>([weak](drag::DraggedPath const& dragged, ui::Window&, ui::App& app) {
                            weak.update(app, [&](FileTree& tree, Cx& c) { tree.drop_on_background(dragged.path, c); });
                        })
                        .on_drag_move<drag::DraggedPath>([weak](ui::DragMoveEvent<drag::DraggedPath> const& e, ui::Window&, ui::App& app) {
                            // The bounds passed on are those of this box, so the scroll bands of
                            // drag_moved lie at the visible edges of the list and not at the ends
                            // of its content.
                            weak.update(app, [&](FileTree& tree, Cx& c) { tree.drag_moved(e.bounds, e.event.position, c); });
                        })
                        .child(std::move(list));

    // The filter and the delete questions read plain keys as text or as an answer. The other
    // context name keeps bindings made for "FileTree" alone from taking those keys first.
    bool const input_mode = m_mode.kind != TreeModeKind::Normal;
    auto root = ui::div()
                    .id("file-tree")
                    .key_context(input_mode ? "FileTreeInput" : "FileTree")
                    .track_focus(m_focus)
                    .size_full()
                    .flex()
                    .flex_col()
                    .bg(panel)
                    .text_size(ui::px(13))
                    .on_key_down([weak](ui::KeyDownEvent const& e, ui::Window& w, ui::App& app) {
                        weak.update(app, [&](FileTree& tree, Cx& c) {
                            // A key the tree has used stops here; one it has no use for travels on
                            // to the handlers further out.
                            if (tree.on_key(e.keystroke, c))
                                w.stop_propagation();
                        });
                    })
                    .child(std::move(header))
                    .child(std::move(list_box));
    root = attach_actions(std::move(root), cx);
    // Added after the list box, so the column places it below the rows. It is there only when it
    // has something to say, and the list box gives up the height.
    if (auto status = render_status_line(window))
        root = std::move(root).child(std::move(*status));
    if (auto menu = render_menu(window))
        root = std::move(root).child(std::move(*menu));
    return ui::into_element(std::move(root));
}

ui::AnyElement FileTree::render_row(std::size_t index, ui::Window& window, ui::WeakEntity<FileTree> weak) const
{
    auto const& theme = *m_theme;
    auto const& row = m_rows[index];
    auto const dim = blend(theme.foreground, theme.background, 0.45f);
    // Only an Entry row is looked up in the tree. The lookup may find nothing, in which case the
    // row counts as not ignored.
    auto const* entry = row.kind == RowKind::Entry ? node(row.path) : nullptr;
    bool const ignored = entry && entry->ignored;

    // A file gets a blank instead of an arrow, so that its name lines up with those of the
    // directories beside it.
    std::string disclosure = " ";
    if (row.kind == RowKind::Entry && row.is_dir)
        disclosure = row.expanded ? "▾" : "▸";
    std::string name;
    ui::Rgba name_color = dim;
    switch (row.kind) {
    case RowKind::Entry:
        name = shown_name(row.path);
        name_color = row.is_dir ? to_ui(theme.foreground) : blend(theme.foreground, theme.background, 0.15f);
        // Being ignored wins over any git state. Otherwise the state's colour replaces the plain
        // one, if there is a state for this path.
        if (ignored) {
            name_color = dim;
        } else if (!m_git->empty()) {
            // The map is keyed by the path as text in the tree's own spelling, which path_key
            // yields. Directories are found too, since states are folded upward: a modified
            // src/a.cpp also colours src, unless something under src has a higher state such as
            // Deleted.
            if (auto found = m_git->find(path_key(row.path)); found != m_git->end())
                name_color = git_color(found->second, theme);
        }
        break;
    case RowKind::Loading: name = "…"; break;
    case RowKind::More: name = "… " + std::to_string(row.count) + " more"; break;
    }

    auto selected_bg = to_ui(theme.selection_bg);
    // The selection stays visible but fainter while the keyboard focus is elsewhere, which tells
    // the user that keys will not act on it.
    if (!m_focus.is_focused(window))
        selected_bg = selected_bg.with_alpha(0.45f);
    // Each row has the same fixed height, which the uniform list needs and which drag_scroll_tick
    // multiplies by the number of rows. The left padding shows the depth: at depth 2 with an
    // indent of 16 it is 2 * 16 + 8 = 40 px.
    auto container = ui::div()
                         .id(ui::ElementId(static_cast<std::int64_t>(index)))
                         .w_full()
                         .h(ui::px(row_height))
                         .flex()
                         .flex_row()
                         .items_center()
                         .gap(ui::rems(0.25f))
                         .pl(ui::px(static_cast<float>(row.depth) * m_config->tree.indent + 8))
                         .pr(ui::rems(0.5f))
                         .text_size(ui::px(13))
                         .whitespace_nowrap();
    if (index == m_selected)
        container = std::move(container).bg(selected_bg);
    // The listeners capture the row's index as drawn, and the tree's methods look the row up again
    // when they run.
    container = std::move(container)
                    .on_mouse_down(ui::MouseButton::Left, [weak, index](ui::MouseDownEvent const& e, ui::Window& w, ui::App& app) {
                        weak.update(app, [&](FileTree& tree, Cx& c) { tree.press_row(index, e.click_count, w, c); });
                    })
                    .on_mouse_down(ui::MouseButton::Right, [weak, index](ui::MouseDownEvent const& e, ui::Window& w, ui::App& app) {
                        // Without this the press would go on to the list box, whose own listener
                        // would replace the row's menu with the background menu.
                        w.stop_propagation();
                        weak.update(app, [&](FileTree& tree, Cx& c) { tree.open_row_menu(index, e.position, w, c); });
                    });
    // Loading and More rows stand for no path, so they can neither be dragged nor take a drop of
    // their own.
    if (row.kind == RowKind::Entry) {
        // The label is copied into the closure because the drag's view is made after this row has
        // been drawn. The drag itself carries the full path, so the move never depends on the name
        // as shown, which may be cut.
        std::string const label = name;
        container = std::move(container)
                        .on_drag<drag::DraggedPath>(drag::DraggedPath { row.path },
                            [label](drag::DraggedPath const&, ui::Point, ui::Window&, ui::App& app) {
                                return ui::make_view(app.new_entity<DragLabel>([&](ui::Context<DragLabel>&) { return DragLabel(label); }));
                            })
                        .drag_over<drag::DraggedPath>([drop = to_ui(theme.ansi[4]).with_alpha(0.25f)](ui::Style& style, drag::DraggedPath const&) {
                            style.background = drop;
                        })
                        .on_drop<drag::DraggedPath>([weak, index](drag::DraggedPath const& dragged, ui::Window&, ui::App& app) {
                            weak.update(app, [&](FileTree& tree, Cx& c) { tree.drop_on_row(index, dragged.path, c); });
                        });
    }
    // The fixed width of 12 px holds the same room for an arrow and for a blank.
    container = std::move(container).child(
        ui::div().w(ui::px(12)).flex_none().text_color(dim).child(ui::text(disclosure)));
    // The icons are code points from Unicode's private use area, so they need a font that has
    // glyphs for them. Loading and More rows get an empty text here.
    if (m_config->tree.icons) {
        std::string icon;
        ui::Rgba icon_color = dim;
        if (row.kind == RowKind::Entry) {
            if (row.is_dir) {
                icon = row.expanded ? "\uf07c" : "\uf07b";
                icon_color = ignored ? dim : to_ui(theme.ansi[4]);
            } else {
                icon = "\uf15b";
            }
        }
        container = std::move(container).child(ui::div().flex_none().text_color(icon_color).child(ui::text(icon)));
    }
    // The name takes the room that is left. Its minimum width of 0 lets it become narrower than
    // its text, without which it would not be truncated but would run past the row.
    container = std::move(container).child(ui::div()
                                                .id("name")
                                                .flex_1()
                                                .min_w(ui::px(0))
                                                .overflow_hidden()
                                                .truncate()
                                                .text_color(name_color)
                                                .child(ui::text(name)));
    return ui::into_element(std::move(container));
}

std::optional<ui::AnyElement> FileTree::render_status_line(ui::Window&)
{
    auto const& theme = *m_theme;
    auto line = ui::div()
                    .id("file-tree-status")
                    .flex_none()
                    .p_y(ui::rems(0.25f))
                    .p_x(ui::rems(0.75f))
                    .border_t(1)
                    .border_color(blend(theme.foreground, theme.background, 0.85f))
                    .text_color(to_ui(theme.ansi[3]))
                    .flex()
                    .flex_row()
                    .items_center()
                    .whitespace_nowrap();
    // Each case finishes the shared `line` in its own way. In Normal mode with no filter the
    // function returns none, and the panel then has no status line at all.
    switch (m_mode.kind) {
    case TreeModeKind::Filter: {
        // An empty filter is drawn as a single space, so that there is still a laid-out line for
        // the caret to stand on. The highlight and the caret's offset must then ignore the
        // filter's own positions, which do not belong to that space.
        bool const empty = m_filter.text.empty();
        std::vector<ui::Highlight> highlights;
        if (auto range = m_filter.selection_range(); range && !empty) {
            ui::HighlightStyle style;
            style.background = to_ui(theme.selection_bg);
            if (theme.selection_fg)
                style.color = to_ui(*theme.selection_fg);
            highlights.push_back({ range->start, range->end, style });
        }
        std::size_t const caret = empty ? 0 : byte_offset(m_filter.text, m_filter.cursor);
        // One handle ties the field together: the drawn text fills it in, and the caret and the
        // mouse listeners read it. The listeners copy it before the text is attached, so this
        // relies on copies of a handle sharing one layout.
        ui::TextLayoutHandle layout;
        auto caret_color = to_ui(theme.ansi[3]);
        auto field = ui::div()
                         .id("file-tree-filter")
                         .relative_position()
                         .flex_1()
                         .min_w(ui::px(0))
                         .overflow_hidden()
                         .cursor(ui::CursorStyle::IBeam)
                         .on_mouse_down(ui::MouseButton::Left, [weak = m_self, layout](ui::MouseDownEvent const& e, ui::Window&, ui::App& app) {
                             weak.update(app, [&](FileTree& tree, Cx& c) {
                                 // The byte under the pointer becomes a character count here,
                                 // because the filter's cursor counts characters. It is measured
                                 // against the filter's text at the time of the press.
                                 tree.place_filter_cursor(character_at(layout, e.position, tree.m_filter.text), e.modifiers.shift, c);
                             });
                         })
                         .on_mouse_move([weak = m_self, layout](ui::MouseMoveEvent const& e, ui::Window&, ui::App& app) {
                             // Moves without the left button held are ignored. With it held, each
                             // move passes the same true that a press with shift does, so dragging
                             // acts like a shift-press at every new place.
                             if (e.pressed_button != ui::MouseButton::Left)
                                 return;
                             weak.update(app, [&](FileTree& tree, Cx& c) {
                                 tree.place_filter_cursor(character_at(layout, e.position, tree.m_filter.text), true, c);
                             });
                         })
                         .child(ui::div()
                                    .text_color(empty ? blend(theme.foreground, theme.background, 0.45f) : caret_color)
                                    .child(ui::styled_text(empty ? std::string(" ") : m_filter.text, std::move(highlights))
                                               .track_layout(layout)))
                         .child(chrome::caret(layout, caret, caret_color));
        return ui::into_element(std::move(line).child(ui::text("filter: ")).child(std::move(field)));
    }
    case TreeModeKind::ConfirmDelete:
        // The name goes through shown_name so that hidden characters in it are visible before the
        // user agrees to delete it. The deletion itself works from the path in m_mode.
        return ui::into_element(std::move(line).child(ui::text("delete " + shown_name(m_mode.path) + "? (y/n)")));
    case TreeModeKind::ConfirmPermanentDelete:
        return ui::into_element(std::move(line).child(
            ui::text("trash failed: delete " + shown_name(m_mode.path) + " permanently? (y/n)")));
    case TreeModeKind::Normal:
        // A filter stays in force after its input mode has ended, so its text is still shown, now
        // without a caret or mouse listeners.
        if (m_filter.text.empty())
            return std::nullopt;
        return ui::into_element(std::move(line).child(ui::text("filter: " + m_filter.text + "   (esc clears)")));
    }
    return std::nullopt;
}

namespace {

// Builds one line of the context menu. `act` is copied into the listener, since it runs long after
// this call; a `color` of none leaves the item in the text colour of the menu's box.
ui::AnyElement menu_item(ui::Rgba hover, char const* id, std::string label, std::optional<ui::Rgba> color,
    std::function<void(FileTree&, ui::Window&, Cx&)> act, ui::WeakEntity<FileTree> weak)
{
    auto item = ui::div()
                    .id(id)
                    .p_y(ui::rems(0.25f))
                    .p_x(ui::rems(0.75f))
                    .rounded(ui::rems(0.25f))
                    .cursor(ui::CursorStyle::PointingHand)
                    .hover([hover](ui::Style& style) { style.background = hover; })
                    .on_mouse_down(ui::MouseButton::Left, [weak, act](ui::MouseDownEvent const&, ui::Window& w, ui::App& app) {
                        // The item closes the menu itself, so the press need not reach the box or
                        // the layer around it.
                        w.stop_propagation();
                        weak.update(app, [&](FileTree& tree, Cx& c) {
                            // The menu is closed before the action runs. An action may change the
                            // rows or the root, and the index held in m_menu would then point at
                            // another row.
                            tree.m_menu.reset();
                            act(tree, w, c);
                            c.notify();
                        });
                    });
    if (color)
        item = std::move(item).text_color(*color);
    return ui::into_element(std::move(item).child(ui::text(std::move(label))));
}

}

std::optional<ui::AnyElement> FileTree::render_menu(ui::Window& window)
{
    if (!m_menu)
        return std::nullopt;
    auto const& theme = *m_theme;
    auto const menu = *m_menu;
    fs::path path = m_root;
    bool directory = true;
    bool markdown = false;
    bool const row_target = menu.target == TreeMenu::Target::Row;
    if (row_target) {
        // The rows may have changed since the menu was opened, so the index is checked before each
        // use. Loading and More rows get no menu, since no item would have a path to act on.
        if (menu.row >= m_rows.size() || m_rows[menu.row].kind != RowKind::Entry)
            return std::nullopt;
        path = m_rows[menu.row].path;
        directory = m_rows[menu.row].is_dir;
        // A directory whose name looks like a markdown file's is still a directory, so it gets no
        // preview item.
        markdown = !directory && is_markdown_path(path);
    }
    // The height is reckoned before layout as 24 px plus 28 px for each item. The background menu
    // has 3 items, giving 108; a plain file has 7, giving 220; a directory or a markdown file has
    // 8, giving 248. Adding or removing an item below means changing these numbers, or the menu
    // may run past the bottom of the window.
    float const height = !row_target ? 108.0f : (directory || markdown) ? 248.0f : 220.0f;
    auto const viewport = window.content_size();
    // The 208 is the box's width of 200 plus a margin of 8. In a window 1000 wide, a press at 900
    // puts the menu at 792, so it ends at 992; a press at 300 keeps its own place. The top is held
    // in the same way by the reckoned height.
    float const left = std::min(menu.position.x, viewport.width - 208);
    float const top = std::min(menu.position.y, viewport.height - height - 8);
    auto const hover = to_ui(theme.selection_bg).with_alpha(0.6f);
    auto const weak = m_self;
    std::size_t const row = menu.row;
    // The rename, move and delete requests take no path, so the row the menu was opened on must be
    // selected again first, in case the selection moved while the menu was open. The other items
    // carry their own copy of the path instead.
    auto reselect = [row](FileTree& tree, Cx& c) {
        if (!tree.m_rows.empty())
            tree.set_selected(row, c);
    };

    std::vector<ui::AnyElement> items;
    if (row_target && !directory)
        items.push_back(menu_item(hover, "tree-menu-open", "Open in $EDITOR", {}, [path](FileTree&, ui::Window&, Cx& c) {
            // The tree does not open the file itself; it emits an event and leaves the work to
            // whoever listens. Preview and path insertion go the same way.
            c.emit(TreeEvent { event::OpenFile { path } });
        }, weak));
    if (markdown)
        items.push_back(menu_item(hover, "tree-menu-preview", "Preview markdown", {}, [path](FileTree&, ui::Window&, Cx& c) {
            c.emit(TreeEvent { event::PreviewMarkdown { path } });
        }, weak));
    if (row_target && directory)
        items.push_back(menu_item(hover, "tree-menu-root", "Set as tree root", {}, [path](FileTree& tree, ui::Window&, Cx& c) {
            // The tree changes its root first, so whoever receives the event finds it already
            // showing the directory that the shell is to enter.
            tree.set_root(path, c);
            c.emit(TreeEvent { event::CdShellAtRoot { path } });
        }, weak));
    // This holds for the background menu too, where `path` is still the tree's root.
    if (directory)
        items.push_back(menu_item(hover, "tree-menu-add", "New file or folder…", {}, [path](FileTree& tree, ui::Window&, Cx& c) {
            // The directory is expanded before the request, so that it stands open when the new
            // entry is asked for.
            tree.expand(path, c);
            tree.request_new_entry(path, c);
        }, weak));
    if (row_target)
        items.push_back(menu_item(hover, "tree-menu-insert", "Insert path at prompt", {}, [path](FileTree&, ui::Window&, Cx& c) {
            c.emit(TreeEvent { event::InsertPath { path, false } });
        }, weak));
    items.push_back(menu_item(hover, "tree-menu-copy", "Copy path", {}, [path](FileTree&, ui::Window&, Cx& c) {
        // The clipboard gets a form that still names the file when its path is not valid UTF-8,
        // and not the name as drawn, which may be cut.
        c.app().write_to_clipboard(clipboard_path(path));
    }, weak));
    if (row_target) {
        items.push_back(menu_item(hover, "tree-menu-rename", "Rename…", {}, [reselect](FileTree& tree, ui::Window&, Cx& c) {
            reselect(tree, c);
            tree.request_rename(c);
        }, weak));
        items.push_back(menu_item(hover, "tree-menu-move", "Move…", {}, [reselect](FileTree& tree, ui::Window&, Cx& c) {
            reselect(tree, c);
            tree.request_move(c);
        }, weak));
    }
    auto const separator_color = blend(theme.foreground, theme.background, 0.8f);
    items.push_back(ui::into_element(ui::div().id("tree-menu-separator").h(ui::px(1)).m_y(ui::rems(0.25f)).bg(separator_color)));
    // Offered for both kinds of menu; from the background it reveals the root.
    items.push_back(menu_item(hover, "tree-menu-finder", "Reveal in File Manager", {}, [path](FileTree&, ui::Window&, Cx& c) {
        c.app().reveal_path(path);
    }, weak));
    if (row_target)
        items.push_back(menu_item(hover, "tree-menu-delete", "Delete", to_ui(theme.ansi[1]), [reselect](FileTree& tree, ui::Window& w, Cx& c) {
            reselect(tree, c);
            // The y/n question is answered by keys that reach the tree only while it has the
            // focus, so the focus is taken back here if it went elsewhere while the menu was open.
            if (!tree.m_focus.is_focused(w))
                w.focus(tree.m_focus);
            tree.request_delete(c);
        }, weak));

    // The box stops left presses of its own, so one that lands on the padding or the separator
    // does not reach the layer and close the menu. Its left and top are in window coordinates,
    // which fits only because the layer starts at the window's origin.
    auto box = chrome::panel(ui::div()
                                 .id("tree-menu")
                                 .absolute()
                                 .left(ui::px(left))
                                 .top(ui::px(top))
                                 .w(ui::px(200))
                                 .p(ui::rems(0.25f))
                                 .rounded(ui::rems(0.375f)),
                             separator_color, blend(theme.background, opaque_black(), 0.2f))
                   .flex()
                   .flex_col()
                   .text_size(ui::px(13))
                   .text_color(to_ui(theme.foreground))
                   .occlude()
                   .on_mouse_down(ui::MouseButton::Left, [](ui::MouseDownEvent const&, ui::Window& w, ui::App&) {
                       w.stop_propagation();
                   })
                   .children(std::move(items));
    // The layer spans the whole window, so a press at any place outside the box closes the menu.
    auto layer = ui::div()
                     .id("tree-menu-layer")
                     .absolute()
                     .left(ui::px(0))
                     .top(ui::px(0))
                     .w(ui::px(viewport.width))
                     .h(ui::px(viewport.height))
                     // Not occluding: the press that closes the menu also reaches what lies below.
                     .on_any_mouse_down([weak](ui::MouseDownEvent const& e, ui::Window&, ui::App& app) {
                         // Other buttons, such as the middle one, leave the menu open.
                         if (e.button != ui::MouseButton::Left && e.button != ui::MouseButton::Right)
                             return;
                         // This clears m_menu whatever it holds, so on a right press it has to run
                         // before the listener below that opens the next menu; in the other order
                         // the new menu would vanish at once.
                         weak.update(app, [](FileTree& tree, Cx& c) { tree.close_menu(c); });
                     })
                     .child(std::move(box));
    // Drawn after everything else and placed at the window's origin, whatever the tree's place.
    auto holder = std::make_shared<ui::AnyElement>(ui::into_element(std::move(layer)));
    // The canvas has no size and is placed absolutely, so it takes no room in the panel's column;
    // it serves only to hand the layer on for later drawing. The layer is moved out of the holder
    // when that happens, and the check keeps a second call from passing on an empty element.
    return ui::into_element(ui::canvas([holder](ui::Bounds, ui::Window& w, ui::App&) {
        if (*holder)
            w.defer_draw(std::move(*holder), ui::Point { 0, 0 });
    },
        [](ui::Bounds, ui::Window&, ui::App&) {})
                                .absolute()
                                .left(ui::px(0))
                                .top(ui::px(0))
                                .w(ui::px(0))
                                .h(ui::px(0)));
}

}
