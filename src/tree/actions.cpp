// The 26 "tree::" action handlers, registered on the tree's element by its render. Each holds a
// weak handle and runs inside the tree's update; none acts when the tree is gone.

#include "keymap/registration.hpp"
#include "tree/file_tree.hpp"
#include "tree/file_tree_support.hpp"
#include "ui/in_update.hpp"

namespace quorvex::tree {

namespace fs = std::filesystem;

namespace {

template<typename T>
using Act = keymap::UiAction<T>;
using Cx = FileTree::Cx;

// The parent of the path in its `path_key` form, or none at the top: the parent of `/` is `/`
// itself, which the comparison catches. Callers must handle the empty result, or climbing from the
// top would go on for ever with the same path.
std::optional<fs::path> parent_path_of(fs::path const& path)
{
    fs::path const normal(path_key(path));
    if (!normal.has_parent_path() || normal.parent_path() == normal)
        return std::nullopt;
    return normal.parent_path();
}

}

// Takes the element by value and hands it back with the handlers added, so the caller must use the
// result. Handlers that need a file or directory ask `selected_entry`; collapse and set-root use
// `selected_row` and check the kind themselves, because Loading and More rows count there. With
// nothing suitable selected, a handler returns without effect.
ui::Div FileTree::attach_actions(ui::Div root, Cx& cx)
{
    auto const weak = cx.weak_entity();
    return std::move(root)
        .on_action<Act<TreeDown>>(ui::in_update(weak, [](FileTree& t, Cx& c) { t.move_selection(Move::Next, c); }))
        .on_action<Act<TreeUp>>(ui::in_update(weak, [](FileTree& t, Cx& c) { t.move_selection(Move::Previous, c); }))
        .on_action<Act<TreeTop>>(ui::in_update(weak, [](FileTree& t, Cx& c) { t.move_selection(Move::First, c); }))
        .on_action<Act<TreeBottom>>(ui::in_update(weak, [](FileTree& t, Cx& c) { t.move_selection(Move::Last, c); }))
        .on_action<Act<TreeHalfPageDown>>(ui::in_update(weak, [](FileTree& t, Cx& c) { t.move_selection(Move::HalfPageDown, c); }))
        .on_action<Act<TreeHalfPageUp>>(ui::in_update(weak, [](FileTree& t, Cx& c) { t.move_selection(Move::HalfPageUp, c); }))
        .on_action<Act<TreeExpand>>(ui::in_update(weak, [](FileTree& t, Cx& c) {
            auto const* row = t.selected_entry();
            if (!row)
                return;
            // Expand works in steps: a file is opened, a closed directory is expanded, and a
            // directory already expanded passes the selection to its first child.
            if (!row->is_dir) {
                c.emit(TreeEvent { event::OpenFile { row->path } });
            } else if (!row->expanded) {
                t.expand(fs::path(row->path), c);
            } else if (t.m_selected + 1 < t.m_rows.size()) {
                // The next row need not be a child. With `/p/a` expanded but empty, the next row
                // may be `/p/b`, whose parent is `/p`, so the selection stays where it is.
                auto const parent = parent_path_of(t.m_rows[t.m_selected + 1].path);
                if (parent && same_path(*parent, row->path))
                    t.set_selected(t.m_selected + 1, c);
            }
        }))
        .on_action<Act<TreeCollapse>>(ui::in_update(weak, [](FileTree& t, Cx& c) {
            auto const* row = t.selected_row();
            if (!row)
                return;
            // An expanded directory closes first; pressing again, now on a closed one, goes to the
            // parent. A row at depth 0 that is not an expanded directory does nothing.
            if (row->kind == RowKind::Entry && row->is_dir && row->expanded)
                t.collapse(fs::path(row->path), c);
            else if (row->depth > 0)
                t.select_parent(c);
        }))
        .on_action<Act<TreeOpen>>(ui::in_update(weak, [](FileTree& t, Cx& c) { t.open_selected(c); }))
        .on_action<Act<TreeParent>>(ui::in_update(weak, [](FileTree& t, Cx& c) { t.select_parent(c); }))
        .on_action<Act<TreeSetRoot>>(ui::in_update(weak, [](FileTree& t, Cx& c) {
            auto const* row = t.selected_row();
            if (!row)
                return;
            // A Loading row's path is the directory being read; a More row's lies inside the
            // directory it stands in, so its parent is that directory.
            bool const directory = (row->kind == RowKind::Entry && row->is_dir) || row->kind == RowKind::Loading;
            // For a file `/p/a/x` the target is `/p/a`. It is a copy of its own, so the event
            // below does not depend on `row` after the root has changed.
            auto const target = directory ? std::optional(fs::path(path_key(row->path))) : parent_path_of(row->path);
            if (!target)
                return;
            t.set_root(*target, c);
            c.emit(TreeEvent { event::CdShellAtRoot { *target } });
        }))
        .on_action<Act<TreeRootUp>>(ui::in_update(weak, [](FileTree& t, Cx& c) {
            // At the top of the file system there is no parent, and neither the tree nor the shell
            // moves.
            auto const parent = parent_path_of(t.m_root);
            if (!parent)
                return;
            // Copied before `set_root` replaces `m_root`, since the old value is needed three more
            // times below.
            fs::path const old_root = t.m_root;
            t.set_root(*parent, c);
            // Going from `/p/a` to `/p` keeps `/p/a` open. The flag is set directly on the node,
            // after `set_root`, so the rows have to be rebuilt below before the old root is
            // selected.
            if (auto* old = t.node(old_root))
                old->expanded = true;
            // `m_root` is already the new root here, so the shell is sent to the parent.
            c.emit(TreeEvent { event::CdShellAtRoot { t.m_root } });
            t.rebuild_rows(c);
            // A parent never listed shows only itself until its listing lands: the old root is
            // selected then.
            if (!t.select_path_now(old_root, c))
                t.m_pending_select = old_root;
        }))
        .on_action<Act<TreeToggleHidden>>(ui::in_update(weak, [](FileTree& t, Cx& c) { t.set_show_hidden(!t.m_show_hidden, c); }))
        .on_action<Act<TreeRefresh>>(ui::in_update(weak, [](FileTree& t, Cx& c) { t.refresh(c); }))
        .on_action<Act<TreeFilter>>(ui::in_update(weak, [](FileTree& t, Cx& c) { t.enter_filter(c); }))
        .on_action<Act<TreeAdd>>(ui::in_update(weak, [](FileTree& t, Cx& c) {
            // The new entry goes into the selected directory only when that is expanded; otherwise
            // it goes beside the selection. With `/p/a` selected, that means `/p/a` when open and
            // `/p` when closed. The root serves when no entry is selected or the entry has no
            // parent.
            fs::path directory = t.m_root;
            if (auto const* row = t.selected_entry()) {
                if (row->is_dir && row->expanded)
                    directory = row->path;
                else
                    directory = parent_path_of(row->path).value_or(t.m_root);
            }
            t.request_new_entry(directory, c);
        }))
        .on_action<Act<TreeRename>>(ui::in_update(weak, [](FileTree& t, Cx& c) { t.request_rename(c); }))
        .on_action<Act<TreeMove>>(ui::in_update(weak, [](FileTree& t, Cx& c) { t.request_move(c); }))
        .on_action<Act<TreeDelete>>(ui::in_update(weak, [](FileTree& t, Cx& c) { t.request_delete(c); }))
        .on_action<Act<TreePreview>>(ui::in_update(weak, [](FileTree& t, Cx& c) {
            auto const* row = t.selected_entry();
            // Directories and files that are not Markdown are passed over silently.
            if (row && !row->is_dir && is_markdown_path(row->path))
                c.emit(TreeEvent { event::PreviewMarkdown { row->path } });
        }))
        .on_action<Act<TreeEscape>>(ui::in_update(weak, [](FileTree& t, Cx& c) { t.escape(c); }))
        .on_action<Act<TreeYankPath>>(ui::in_update(weak, [](FileTree& t, Cx& c) {
            // Sends the row's path as it stands; this action and the absolute one differ only in
            // the flag, and the form of the inserted text is left to whoever handles the event.
            if (auto const* row = t.selected_entry())
                c.emit(TreeEvent { event::InsertPath { row->path, false } });
        }))
        .on_action<Act<TreeYankAbsolute>>(ui::in_update(weak, [](FileTree& t, Cx& c) {
            if (auto const* row = t.selected_entry())
                c.emit(TreeEvent { event::InsertPath { row->path, true } });
        }))
        .on_action<Act<TreeCopyPath>>(ui::in_update(weak, [](FileTree& t, Cx& c) {
            // Goes straight to the application's clipboard, with no tree event.
            if (auto const* row = t.selected_entry())
                c.app().write_to_clipboard(clipboard_path(row->path));
        }))
        .on_action<Act<TreeCdHere>>(ui::in_update(weak, [](FileTree& t, Cx& c) {
            auto const* row = t.selected_entry();
            if (!row)
                return;
            // A file stands for the directory it lies in. Unlike set-root, this leaves the tree's
            // own root alone and only emits the event for the shell.
            fs::path const target = row->is_dir ? row->path : parent_path_of(row->path).value_or(row->path);
            c.emit(TreeEvent { event::CdShell { target } });
        }))
        .on_action<Act<TreeRevealFinder>>(ui::in_update(weak, [](FileTree& t, Cx& c) {
            if (auto const* row = t.selected_entry())
                c.app().reveal_path(row->path);
        }));
}

}
