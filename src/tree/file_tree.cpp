/*
 * Runs the file tree as an entity: listings, git queries and path checks go to background tasks,
 * and their results come back through a weak handle that updates the tree. Changes to the nodes,
 * the filter or the root end in rebuild_rows, which derives the rows anew and carries the
 * selection over by path. Watcher batches lead to new listings and a delayed git refresh. While
 * the tree is hidden, changes are only noted, and set_shown catches up on them. Flags and
 * one-place slots keep repeated requests from piling up, with the newest request winning.
 */
#include "tree/file_tree.hpp"

#include "git/poll.hpp"
#include "sys/file_watcher.hpp"
#include "sys/unicode.hpp"
#include "tree/file_tree_support.hpp"

#include <algorithm>
#include <sys/stat.h>

namespace quorvex::tree {

namespace fs = std::filesystem;

// The parents of the changed paths, each once and in order of first appearance: changes to "/p/a"
// and "/p/b" give just "/p". A path without a parent is passed over.
std::vector<fs::path> changed_directories(std::vector<sys::WatchEvent> const& batch)
{
    std::vector<fs::path> directories;
    for (auto const& change : batch) {
        auto parent = parent_of(change.path);
        if (!parent)
            continue;
        bool const known = std::any_of(directories.begin(), directories.end(),
            [&](fs::path const& seen) { return same_path(seen, *parent); });
        if (!known)
            directories.push_back(std::move(*parent));
    }
    return directories;
}

// --- Creation ----------------------------------------------------------------------------------

FileTree::FileTree(FileTree&&) noexcept = default;
FileTree::~FileTree() = default;

ui::Entity<FileTree> FileTree::create(ui::App& app, FileTreeOptions options)
{
    auto entity = app.new_entity<FileTree>([&](Cx& cx) {
        FileTree tree;
        tree.m_app = &cx.app();
        tree.m_self = cx.weak_entity();
        tree.m_config = options.config;
        tree.m_theme = options.theme;
        tree.m_focus = options.focus ? options.focus : ui::FocusHandle::create();
        // The config gives the starting value; set_show_hidden changes it from then on.
        tree.m_show_hidden = options.config->tree.show_hidden;
        return tree;
    });
    // Runs as a second step, once the entity exists, because start sets off tasks and timers that
    // reach the tree through its weak handle.
    entity.update(app, [&](FileTree& tree, Cx& cx) { tree.start(options, cx); });
    return entity;
}

// The order matters. The two flags come first because the watch scope and the git polling depend
// on them, and the watcher comes before install_root, which watches the root only if there is a
// watcher. load_dir needs the m_root that install_root sets. The rows built last show a Loading
// row until the first listing arrives.
void FileTree::start(FileTreeOptions& options, Cx& cx)
{
    m_shown = options.shown;
    m_poll_git = options.poll_git;
    if (options.watch)
        start_watcher(cx);
    install_root(options.root);
    load_dir(m_root, cx);
    set_git_polling(true, cx);
    if (options.git_at_start)
        refresh_git(cx);
    else
        m_git_stale = true;
    rebuild_rows(cx);
}

// Polling needs all three: the caller's wish, the option given at creation and a shown tree. A
// timer already running is left alone, so repeated calls do not push the next poll back.
void FileTree::set_git_polling(bool polling, Cx& cx)
{
    if (!polling || !m_poll_git || !m_shown)
        m_git_poll = {};
    else if (!m_git_poll.is_attached())
        arm_git_poll(cx);
}

// The timer fires once, so each tick arms the next one after asking for a refresh.
void FileTree::arm_git_poll(Cx& cx)
{
    m_git_poll = cx.timer(git_poll_interval, [](ui::WeakEntity<FileTree> self, ui::App& app) {
        self.update(app, [](FileTree& tree, Cx& c) {
            tree.refresh_git(c);
            tree.arm_git_poll(c);
        });
    });
}

// The watcher's callback touches nothing of the tree: it reduces a batch to directories and sends
// them over a channel, and the listener applies them to the tree. If the watcher does not start,
// m_watcher stays empty and the tree works without it, as each use of it tests for that.
void FileTree::start_watcher(Cx& cx)
{
    auto [sender, receiver] = ui::channel<std::vector<fs::path>>();
    auto watcher = sys::DirectoryWatcher::start_empty(watch_debounce,
        [sender = std::move(sender)](sys::WatchBatch batch) mutable {
            if (!batch)
                return;
            auto directories = changed_directories(*batch);
            if (!directories.empty())
                sender.send(std::move(directories));
        });
    if (!watcher)
        return;
    m_watcher = std::move(*watcher);
    auto const self = cx.weak_entity();
    m_watch_loop = cx.app().listen<std::vector<fs::path>>(std::move(receiver),
        [self](ui::Receiver<std::vector<fs::path>>& rx, ui::App& app) {
            while (auto directories = rx.try_recv()) {
                // The update fails once the tree is gone; returning false then ends the listener.
                if (!self.update(app, [&](FileTree& tree, Cx& c) { tree.on_watched_changes(*directories, c); }))
                    return false;
            }
            return true;
        });
}

void FileTree::set_config(ConfigPtr config, Cx& cx)
{
    m_config = std::move(config);
    rebuild_rows(cx);
}

void FileTree::set_theme(ThemePtr theme, Cx& cx)
{
    m_theme = std::move(theme);
    rebuild_rows(cx);
}

// --- Model -------------------------------------------------------------------------------------

TreeNode* FileTree::node(fs::path const& path)
{
    // The cast is sound because m_nodes is not const in this overload; it lets both overloads
    // share find_node.
    return const_cast<TreeNode*>(find_node(m_nodes, path));
}

TreeNode const* FileTree::node(fs::path const& path) const
{
    return find_node(m_nodes, path);
}

bool FileTree::loading(fs::path const& directory) const
{
    return m_loading.contains(path_key(directory));
}

TreeRow const* FileTree::selected_row() const
{
    return m_selected < m_rows.size() ? &m_rows[m_selected] : nullptr;
}

// Loading and More rows give null, so opening one of them does nothing.
TreeRow const* FileTree::selected_entry() const
{
    auto const* row = selected_row();
    return row && row->kind == RowKind::Entry ? row : nullptr;
}

// Call this after any change to the nodes, the filter, the root or the hidden setting. It notes
// the selected path before the rows change and then looks for that path again, so the selection
// follows its entry when rows above come or go.
void FileTree::rebuild_rows(Cx& cx)
{
    std::optional<fs::path> remembered;
    if (m_selected < m_rows.size())
        remembered = m_rows[m_selected].path;
    if (m_filter.text.empty()) {
        // Every entry row is a node, so this mostly saves growing the list step by step; the
        // pages beyond the rows written are never touched.
        m_rows.reserve(m_nodes.size() + 1);
        reflatten_rows(m_root, m_nodes, m_show_hidden, m_rows);
    } else {
        // filter_rows drops rows from the middle of the list, so the filtered case builds a fresh
        // one instead of updating in place.
        std::vector<TreeRow> rows;
        flatten_rows(m_root, m_nodes, m_show_hidden, 0, rows);
        m_rows = filter_rows(std::move(rows), m_filter.text);
    }
    if (remembered) {
        std::optional<std::size_t> found;
        // Mostly the selected row has stayed where it was. An entry's path is on no row before
        // its own (a Loading row of the same directory comes after it), so this is the row the
        // search below would find.
        if (m_selected < m_rows.size() && m_rows[m_selected].kind == RowKind::Entry
            && same_path(m_rows[m_selected].path, *remembered))
            found = m_selected;
        // When the path has lost its row, the nearest ancestor with a row takes the selection: if
        // "/p/a/b.txt" is deleted under the root "/p", "/p/a" is selected. Without such an
        // ancestor it falls to the first row.
        for (std::optional<fs::path> at = remembered; at && !found; at = parent_of(*at)) {
            std::string const key = path_key(*at);
            for (std::size_t i = 0; i < m_rows.size(); ++i) {
                if (has_key(m_rows[i].path, key)) {
                    found = i;
                    break;
                }
            }
        }
        m_selected = found.value_or(0);
    }
    m_selected = m_rows.empty() ? 0 : std::min(m_selected, m_rows.size() - 1);
    cx.notify();
}

void FileTree::set_selected(std::size_t index, Cx& cx)
{
    if (m_rows.empty())
        return;
    m_selected = std::min(index, m_rows.size() - 1);
    m_scroll.scroll_to_item(m_selected);
    cx.notify();
}

// Takes the first row with the path, which for an open directory still loading is its Entry row
// and not the Loading row below it. Returns false and leaves the selection alone when no row has
// the path.
bool FileTree::select_path_now(fs::path const& path, Cx& cx)
{
    std::string const key = path_key(path);
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (has_key(m_rows[i].path, key)) {
            set_selected(i, cx);
            return true;
        }
    }
    return false;
}

void FileTree::select_parent(Cx& cx)
{
    auto const* row = selected_row();
    if (!row)
        return;
    auto const parent = parent_of(row->path);
    if (!parent)
        return;
    // The root has no Entry row, so from a top-level entry this finds nothing and the selection
    // stays. A More row's path is made from its directory, so this leads to that directory's row.
    select_path_now(*parent, cx);
}

// Half the rows that fit, and at least 1: a viewport 600 high with items 24 high fits 25 rows and
// gives 12. An item height not yet known (0 or less) is replaced by row_height, and one below 1 by
// 1, which keeps the division sound.
std::size_t FileTree::half_page_step() const
{
    float height = m_scroll.item_height();
    if (height < 1)
        height = height <= 0 ? row_height : 1;
    float const visible = m_scroll.viewport().size.height / height;
    std::size_t const rows = visible > 0 ? static_cast<std::size_t>(visible) : 0;
    return std::max<std::size_t>(rows, 2) / 2;
}

void FileTree::move_selection(Move move, Cx& cx)
{
    if (m_rows.empty())
        return;
    std::size_t const last = m_rows.size() - 1;
    std::size_t target = m_selected;
    switch (move) {
    case Move::First: target = 0; break;
    case Move::Last: target = last; break;
    case Move::Next: target = std::min(m_selected + 1, last); break;
    case Move::Previous: target = std::min(m_selected == 0 ? 0 : m_selected - 1, last); break;
    case Move::HalfPageDown: target = std::min(m_selected + half_page_step(), last); break;
    case Move::HalfPageUp: {
        std::size_t const step = half_page_step();
        // Compared before subtracting, as the unsigned index would wrap: from row 5 with a step of
        // 12 the target is 0.
        target = std::min(m_selected > step ? m_selected - step : 0, last);
        break;
    }
    }
    set_selected(target, cx);
}

// Only a directory without a children list is read here; one listed before shows its known entries
// at once. Until the listing arrives, the rebuilt rows hold a Loading row under the directory.
void FileTree::expand(fs::path const& path, Cx& cx)
{
    auto* entry = node(path);
    if (!entry || !entry->is_dir)
        return;
    entry->expanded = true;
    bool const listed = entry->children.has_value();
    if (!listed)
        load_dir(path, cx);
    if (m_watcher)
        watch_dir(path);
    rebuild_rows(cx);
}

// The children stay in m_nodes with their own expanded flags, so opening the directory again
// brings the subtree back as it was. The root stays watched even when collapsed, because the tree
// always shows its contents.
void FileTree::collapse(fs::path const& path, Cx& cx)
{
    if (auto* entry = node(path))
        entry->expanded = false;
    if (!same_path(path, m_root))
        unwatch_dir(path);
    rebuild_rows(cx);
}

void FileTree::open_selected(Cx& cx)
{
    auto const* row = selected_entry();
    if (!row)
        return;
    if (!row->is_dir) {
        cx.emit(TreeEvent { event::OpenFile { row->path } });
        return;
    }
    // A copy, because the row it comes from is rewritten when expand or collapse rebuilds the
    // rows.
    fs::path const path = row->path;
    if (row->expanded)
        collapse(path, cx);
    else
        expand(path, cx);
}

void FileTree::set_show_hidden(bool show, Cx& cx)
{
    m_show_hidden = show;
    rebuild_rows(cx);
}

void FileTree::enter_filter(Cx& cx)
{
    m_mode = TreeMode { TreeModeKind::Filter, {} };
    cx.notify();
}

// Each call undoes one layer: first an active mode, then a filter still applied, and only with
// neither left does it ask to be dismissed. After leaving the filter mode here the filter text
// still holds, so a second call is needed to clear it.
void FileTree::escape(Cx& cx)
{
    if (m_mode.kind != TreeModeKind::Normal) {
        m_mode = {};
        cx.notify();
        return;
    }
    if (!m_filter.text.empty()) {
        m_filter = {};
        rebuild_rows(cx);
        return;
    }
    cx.emit(TreeEvent { event::Dismiss {} });
}

namespace {

line_edit::Keystroke editor_keystroke(ui::Keystroke const& k)
{
    line_edit::Keystroke out { k.key, std::nullopt,
        { k.modifiers.control, k.modifiers.alt, k.modifiers.shift, k.modifiers.super, k.modifiers.function } };
    if (k.key_char)
        out.text = *k.key_char;
    return out;
}

}

// Returns false in the normal mode, leaving the key to the caller. In the other modes it takes
// each key, even one that does nothing, so that none reaches the normal bindings while a filter or
// a question is open.
bool FileTree::on_key(ui::Keystroke const& keystroke, Cx& cx)
{
    switch (m_mode.kind) {
    case TreeModeKind::Normal:
        return false;
    case TreeModeKind::Filter:
        if (keystroke.key == "escape") {
            m_filter = {};
            m_mode = {};
            rebuild_rows(cx);
        } else if (keystroke.key == "enter") {
            m_mode = {};
        } else if (keystroke.key == "backspace" && m_filter.text.empty()) {
            m_mode = {};
        } else if (m_filter.handle_key(editor_keystroke(keystroke))) {
            rebuild_rows(cx);
        }
        break;
    case TreeModeKind::ConfirmDelete: {
        // The path is copied out because the reset clears it. The reset comes before the deletion,
        // so a mode that delete_entry sets is kept. Any key other than "y" cancels.
        fs::path const path = m_mode.path;
        m_mode = {};
        if (keystroke.key == "y")
            delete_entry(path, cx);
        break;
    }
    case TreeModeKind::ConfirmPermanentDelete: {
        fs::path const path = m_mode.path;
        m_mode = {};
        if (keystroke.key == "y")
            delete_permanently(path, cx);
        break;
    }
    }
    cx.notify();
    return true;
}

void FileTree::place_filter_cursor(std::size_t character, bool keep_anchor, Cx& cx)
{
    // The anchor is the fixed end of a selection. Extending keeps an existing anchor or drops one
    // at the old cursor, which is why this comes before the cursor moves. The new position counts
    // characters, not bytes, and is held to the text's length.
    if (keep_anchor) {
        if (!m_filter.anchor)
            m_filter.anchor = m_filter.cursor;
    } else {
        m_filter.anchor.reset();
    }
    m_filter.cursor = std::min(character, m_filter.character_count());
    cx.notify();
}

// --- Listing -----------------------------------------------------------------------------------

void FileTree::load_dir(fs::path const& directory, Cx& cx)
{
    // At most one listing per directory is under way; the key stays in m_loading until
    // merge_listing removes it.
    if (!m_loading.insert(path_key(directory)).second)
        return;
    ++m_listings_started;
    // The setting and the path are copied for the task, which runs beside the tree and must not
    // read its fields.
    bool const respect_gitignore = m_config->tree.respect_gitignore;
    fs::path const path(path_key(directory));
    auto const self = cx.weak_entity();
    cx.app()
        .background<DirListing>([path, respect_gitignore] { return read_dir(path, respect_gitignore); },
            [self, path](DirListing listing, ui::App& app) {
                self.update(app, [&](FileTree& tree, Cx& c) { tree.merge_listing(path, std::move(listing), c); });
            })
        .detach();
}

// Keeps one root listing going at a time. If the root moves from A to B and on to C while A is
// being read, nothing is started for B: when A's listing arrives, merge_listing sees that the root
// has changed and calls this again for C.
void FileTree::list_root(Cx& cx)
{
    if (m_root_listing)
        return;
    // A listing of the root on its way already (from the watcher, or an earlier time at this
    // root) serves.
    m_root_listing = path_key(m_root);
    load_dir(m_root, cx);
}

// Brings a finished listing into the tree: settle the bookkeeping, stop if nothing changed, forget
// the entries that are gone, then add the new nodes and update the known ones. Known nodes keep
// their children and expanded flag, so open subdirectories stay open.
void FileTree::merge_listing(fs::path const& directory, DirListing listing, Cx& cx)
{
    // Comes first, or a load_dir for the same directory further down would be taken for a repeat
    // and dropped.
    m_loading.erase(path_key(directory));
    if (m_root_listing == path_key(directory)) {
        m_root_listing.reset();
        if (!same_path(directory, m_root)) {
            list_root(cx);
            // Of a root since left, and outside the new one: nothing shows it.
            if (!lies_within(directory, m_root))
                return;
        }
    }
    std::optional<fs::path> select;
    // The parent's listing settles a pending selection either way: the request is cleared even if
    // the wanted path is not in it. The check reads listing.nodes here because the merge below
    // moves nodes out of it.
    if (m_pending_select) {
        auto const parent = parent_of(*m_pending_select);
        if (parent && same_path(*parent, directory)) {
            fs::path const wanted = *m_pending_select;
            m_pending_select.reset();
            if (find_node(listing.nodes, wanted))
                select = wanted;
        }
    }
    // A file written in a listed directory (a log, a build's output) brings a listing like the
    // last: the rows stay as they are, and the window is not drawn again for it.
    if (!select && !(m_pending_reveal && lies_within(*m_pending_reveal, directory))
        && same_listing(directory, listing))
        return;
    // The main thread runs this for every watcher batch, so a large directory must cost few
    // allocations here: paths and new nodes move over from the listing, and a node the tree
    // already knows is updated in place.
    if (auto* dir = node(directory); dir && dir->children) {
        // The old list is taken out of the node before the loop erases other nodes. An entry
        // missing from the new listing goes with its whole subtree, including one now pushed past
        // the listing's cap.
        auto old = std::move(*dir->children);
        dir->children.reset();
        for (auto const& child : old) {
            if (!find_node(listing.nodes, child))
                forget_subtree(m_nodes, child);
        }
    }
    auto const* dir = node(directory);
    // Whatever lies in an ignored directory counts as ignored too, though a listing flags just
    // what the rules drop within that one directory. same_listing allows for the same inheritance.
    if (dir && dir->ignored) {
        for (auto& [key, fresh] : listing.nodes)
            fresh.ignored = true;
    }
    // merge moves over the nodes whose keys are new and leaves the others in listing.nodes, which
    // the loop below relies on. No node is copied.
    m_nodes.merge(listing.nodes);
    // What is left was known already.
    for (auto& [key, fresh] : listing.nodes) {
        auto& entry = m_nodes.find(key)->second;
        if (entry.name != fresh.name)
            entry.name = std::move(fresh.name);
        entry.is_dir = fresh.is_dir;
        entry.hidden = fresh.hidden;
        entry.ignored = fresh.ignored;
    }
    if (auto* listed = node(directory)) {
        listed->children = std::move(listing.paths);
        listed->truncated = listing.truncated;
    }
    rebuild_rows(cx);
    if (select && !m_rows.empty())
        select_path_now(*select, cx);
    // The pool looked at the path already: the walk goes on from what it found.
    if (auto reveal_path = std::exchange(m_pending_reveal, std::nullopt)) {
        if (lies_within(*reveal_path, directory))
            reveal_looked(*reveal_path, m_pending_reveal_look, cx);
    }
}

// The paths are compared in display order together with the count left out, then the fields a
// listing fills in. The expanded flag and the children are not compared, since a fresh node never
// carries them.
bool FileTree::same_listing(fs::path const& directory, DirListing const& listing) const
{
    auto const* dir = node(directory);
    if (!dir || !dir->children || dir->truncated != listing.truncated || *dir->children != listing.paths)
        return false;
    return std::ranges::all_of(listing.nodes, [&](auto const& fresh) {
        auto const known = m_nodes.find(fresh.first);
        return known != m_nodes.end() && known->second.name == fresh.second.name
            && known->second.is_dir == fresh.second.is_dir && known->second.hidden == fresh.second.hidden
            && known->second.ignored == (fresh.second.ignored || dir->ignored);
    });
}

void FileTree::install_root(fs::path const& path)
{
    fs::path const root(path_key(path));
    // A directory the tree already knows keeps its node, so going back to an earlier root shows
    // its former entries while a new listing is made.
    auto [it, inserted] = m_nodes.try_emplace(path_key(root));
    if (inserted) {
        // "/" has no file name, so its whole path serves as the name.
        it->second.name = sys::unicode::to_visible_text(root.has_filename() ? root.filename().string() : root.string());
        it->second.is_dir = true;
    }
    it->second.expanded = true;
    m_root = root;
    if (m_watcher)
        watch_dir(root);
}

// Checks the directory on the calling thread; follow makes the same check in a background task.
void FileTree::set_root(fs::path const& path, Cx& cx)
{
    if (same_path(path, m_root) || !is_dir_followed(path))
        return;
    move_root(path, cx);
}

// m_follow_wanted holds one path, and a newer one replaces it. If B and then C are reported while
// A is being checked, B is never checked, A's answer is discarded and C is taken next.
void FileTree::follow(fs::path const& path, Cx& cx)
{
    m_follow_wanted = path;
    if (!m_follow_running)
        look_at_followed(cx);
}

void FileTree::look_at_followed(Cx& cx)
{
    if (!m_follow_wanted)
        return;
    auto const path = *std::exchange(m_follow_wanted, std::nullopt);
    if (same_path(path, m_root))
        return;
    m_follow_running = true;
    auto const self = cx.weak_entity();
    cx.app()
        .background<bool>([path] { return is_dir_followed(path); },
            [self, path](bool directory, ui::App& app) {
                self.update(app, [&](FileTree& tree, Cx& c) {
                    tree.m_follow_running = false;
                    // A report that came meanwhile wins over this one.
                    if (directory && !tree.m_follow_wanted && !same_path(path, tree.m_root))
                        tree.move_root(path, c);
                    // Takes up a path that came during the check; with the slot empty the chain
                    // ends here. The running flag was cleared above, so a later follow can start a
                    // new one.
                    tree.look_at_followed(c);
                });
            })
        .detach();
}

// The old watches go before install_root adds the one for the new root. The nodes of earlier roots
// stay in m_nodes, hence the test that limits the new watches to open, listed directories within
// the new root.
void FileTree::move_root(fs::path const& path, Cx& cx)
{
    if (m_watcher) {
        for (auto const& watched : m_watched)
            static_cast<void>(m_watcher->unwatch(watched));
        m_watched.clear();
    }
    install_root(path);
    m_selected = 0;
    if (m_watcher) {
        for (auto const& [key, entry] : m_nodes) {
            if (entry.expanded && entry.children && lies_within(fs::path(key), m_root))
                watch_dir(fs::path(key));
        }
    }
    list_root(cx);
    // The old root's states must not colour the new one's entries while its query runs.
    m_git = std::make_shared<git::GitStatusMap const>();
    refresh_git(cx);
    rebuild_rows(cx);
    // Sent last, when the tree already holds the new root and its rows.
    cx.emit(TreeEvent { event::RootChanged { m_root } });
}

// Uses the same one-place slot as follow: a newer request replaces a waiting one, and an answer
// that has been overtaken is not acted on.
void FileTree::reveal(fs::path const& path, Cx& cx)
{
    m_reveal_wanted = path;
    if (!m_reveal_running)
        look_at_revealed(cx);
}

void FileTree::look_at_revealed(Cx& cx)
{
    if (!m_reveal_wanted)
        return;
    fs::path const target(path_key(*std::exchange(m_reveal_wanted, std::nullopt)));
    m_reveal_running = true;
    auto const self = cx.weak_entity();
    cx.app()
        .background<RevealLook>(
            [target] {
                struct stat status { };
                // stat follows symbolic links, so a link to a directory counts as one. A path that
                // cannot be looked at gives a RevealLook with exists unset, and the request ends
                // there.
                if (::stat(target.c_str(), &status) != 0)
                    return RevealLook {};
                bool const is_dir = S_ISDIR(status.st_mode);
                auto const parent = parent_of(target);
                // Whether the root could move to show the target: a directory can be the root
                // itself, a file needs a parent that passes is_dir_followed, and a file without a
                // parent gives false.
                bool const root_ok = is_dir || !parent ? is_dir : is_dir_followed(*parent);
                return RevealLook { .exists = true, .is_dir = is_dir, .root_ok = root_ok };
            },
            [self, target](RevealLook look, ui::App& app) {
                self.update(app, [&](FileTree& tree, Cx& c) {
                    tree.m_reveal_running = false;
                    // A request that came meanwhile wins over this one.
                    if (look.exists && !tree.m_reveal_wanted)
                        tree.reveal_looked(target, look, c);
                    tree.look_at_revealed(c);
                });
            })
        .detach();
}

// Opens the way from the root down to the target and selects it. The walk stops at the first
// directory not yet listed, notes the target as pending, and starts again from the root when
// merge_listing calls back. For "/p/a/b.txt" under "/p" with "/p/a" unlisted, the first pass
// expands "/p/a" and the second selects the file.
void FileTree::reveal_looked(fs::path const& target, RevealLook look, Cx& cx)
{
    bool const target_is_dir = look.is_dir;
    if (!lies_within(target, m_root)) {
        auto const parent = parent_of(target);
        auto const new_root = target_is_dir || !parent ? target : *parent;
        if (look.root_ok && !same_path(new_root, m_root))
            move_root(new_root, cx);
    }
    m_filter = {};
    if (!lies_within(target, m_root))
        return;
    fs::path current = m_root;
    for (auto const& component : target.lexically_relative(m_root)) {
        // The relative path is "." when the target is the root itself, so there is nothing to
        // walk.
        if (component == ".")
            break;
        current /= component;
        bool const last = same_path(current, target);
        // A file needs only its parents open. A directory goes on through the steps below, so it
        // is listed and opened as well.
        if (last && !target_is_dir)
            break;
        auto* entry = node(current);
        if (!entry) {
            m_pending_reveal = target;
            m_pending_reveal_look = look;
            rebuild_rows(cx);
            return;
        }
        if (!entry->children) {
            m_pending_reveal = target;
            m_pending_reveal_look = look;
            expand(current, cx);
            return;
        }
        entry->expanded = true;
    }
    m_pending_reveal.reset();
    rebuild_rows(cx);
    select_path_now(target, cx);
}

// Lists anew each directory with a known children list, including collapsed ones and those of
// earlier roots; load_dir skips any already being read.
void FileTree::refresh(Cx& cx)
{
    std::vector<fs::path> listed;
    for (auto const& [key, entry] : m_nodes) {
        if (entry.children)
            listed.emplace_back(key);
    }
    for (auto const& directory : listed)
        load_dir(directory, cx);
}

// --- Git ---------------------------------------------------------------------------------------

void FileTree::refresh_git(Cx& cx)
{
    // Nobody sees the colours of a hidden tree: it asks once when it is shown again.
    if (!m_shown) {
        m_git_stale = true;
        return;
    }
    m_git_stale = false;
    if (!m_config->tree.git_status) {
        // Without a stamp, the first query after the setting is turned on again has nothing to be
        // found unchanged against.
        m_git_stamp.reset();
        if (!m_git->empty()) {
            m_git = std::make_shared<git::GitStatusMap const>();
            cx.notify();
        }
        return;
    }
    // Unless the last query found nothing new and ended without waking this thread.
    if (m_git_in_flight && m_git_run->ask_for_report())
        return;
    m_git_in_flight = true;
    m_git_run = std::make_shared<ui::QuietRun>();
    fs::path const root = m_root;
    auto const self = cx.weak_entity();
    // An idle work tree costs no git process: the query runs only when the work tree's stamp
    // moved since the map shown was made, or when git last answered a minute ago.
    std::optional<std::uint64_t> known_stamp;
    if (m_git_stamp && cx.app().now() - m_git_asked < git_stamp_trust)
        known_stamp = m_git_stamp;
    struct Query {
        git::RepositoryPoll poll;
        std::optional<git::GitStatusMap> result;
    };
    cx.app()
        .background_unless_empty<Query>(
            [root, known_stamp, now = cx.app().now(), run = m_git_run]() -> std::optional<Query> {
                Query query;
                query.poll = git::poll_repository(root, git::PollScope::WorkTree, known_stamp, now, git_stamp_trust);
                // Nothing to tell unless a refresh was asked for meanwhile (another root).
                if (query.poll.unchanged && run->end_quietly())
                    return std::nullopt;
                if (query.poll.answer)
                    query.result = git::status_map(*query.poll.answer, root);
                return query;
            },
            [self, root](Query query, ui::App& app) {
                self.update(app, [&](FileTree& tree, Cx& c) {
                    bool const same_root = same_path(root, tree.m_root);
                    if (query.poll.unchanged) {
                        tree.m_git_in_flight = false;
                        if (!same_root)
                            tree.refresh_git(c);
                        return;
                    }
                    // The stamp of another root's work tree must not be kept. It is set before
                    // store_git, which may start a new query that reads it.
                    tree.m_git_stamp = same_root ? query.poll.stamp : std::nullopt;
                    tree.m_git_asked = query.poll.answer ? query.poll.answered_at : app.now();
                    // Outside a repository nothing changes colour until one appears, which the
                    // watcher or a new root brings to a refresh: no poll meanwhile.
                    if (same_root)
                        tree.set_git_polling(!query.poll.outside, c);
                    tree.store_git(root, std::move(query.result), c);
                });
            })
        .detach();
}

void FileTree::store_git(fs::path const& root, std::optional<git::GitStatusMap> result, Cx& cx)
{
    // Cleared first, or the refresh_git below would still count this query as running.
    m_git_in_flight = false;
    if (!same_path(root, m_root)) {
        // The answer is for a directory that is no longer the root: ask again for the new one.
        refresh_git(cx);
        return;
    }
    // No result means no states to show, so the map is swapped for an empty one. The maps are
    // const and shared, so a holder of the old one keeps it intact.
    if (!result) {
        if (!m_git->empty()) {
            m_git = std::make_shared<git::GitStatusMap const>();
            cx.notify();
        }
        return;
    }
    // An equal map is not stored, which spares a redraw.
    if (*result == *m_git)
        return;
    m_git = std::make_shared<git::GitStatusMap const>(std::move(*result));
    cx.notify();
}

// The first call sets the timer and later ones join it without pushing it back, so a steady stream
// of changes cannot hold the refresh off. The flag is cleared before the refresh, and changes
// after that set a new timer.
void FileTree::schedule_git_refresh(Cx& cx)
{
    if (m_git_refresh_scheduled)
        return;
    m_git_refresh_scheduled = true;
    m_git_debounce = cx.timer(git_debounce, [](ui::WeakEntity<FileTree> self, ui::App& app) {
        self.update(app, [](FileTree& tree, Cx& c) {
            tree.m_git_refresh_scheduled = false;
            tree.refresh_git(c);
        });
    });
}

// --- Watching ----------------------------------------------------------------------------------

void FileTree::watch_dir(fs::path const& path)
{
    // The key is entered first, so a directory already watched is not watched twice. If the watch
    // fails the key is taken out again, leaving a later call free to try once more.
    if (!m_watcher || !m_watched.insert(path_key(path)).second)
        return;
    if (!m_watcher->watch(path_key(path), watch_scope()))
        m_watched.erase(path_key(path));
}

sys::WatchScope FileTree::watch_scope() const
{
    return m_shown ? sys::WatchScope::Everything : sys::WatchScope::Names;
}

void FileTree::unwatch_dir(fs::path const& path)
{
    if (m_watcher && m_watched.erase(path_key(path)) > 0)
        static_cast<void>(m_watcher->unwatch(path_key(path)));
}

void FileTree::on_watched_changes(std::vector<fs::path> const& directories, Cx& cx)
{
    // Only the directories are noted, each once; set_shown hands them back to this method when the
    // tree is shown.
    if (!m_shown) {
        for (auto const& directory : directories)
            m_changed_while_hidden.insert(path_key(directory));
        return;
    }
    for (auto const& directory : directories) {
        auto const* entry = node(directory);
        // A directory never listed has nothing to bring up to date and is read when it is
        // expanded. The root is read in any case, since its contents are always on show.
        if ((entry && entry->children) || same_path(directory, m_root))
            load_dir(directory, cx);
    }
    schedule_git_refresh(cx);
}

void FileTree::set_shown(bool shown, Cx& cx)
{
    if (m_shown == shown)
        return;
    // Set before the rest, because watch_scope, set_git_polling, refresh_git and
    // on_watched_changes all read it.
    m_shown = shown;
    // A hidden tree needs its listings' names only: writes to files, which a busy directory
    // makes many of a second, no longer wake the watcher at all.
    if (m_watcher) {
        // Calls the watcher directly to change the scope, as watch_dir would turn away a key that
        // is already in m_watched.
        for (auto const& key : m_watched)
            static_cast<void>(m_watcher->watch(key, watch_scope()));
    }
    set_git_polling(m_shown, cx);
    if (!m_shown)
        return;
    if (m_git_stale)
        refresh_git(cx);
    if (m_changed_while_hidden.empty())
        return;
    std::vector<fs::path> changed;
    // The set is emptied as it is read, so the same changes are not handled again the next time
    // the tree is shown.
    for (auto const& key : std::exchange(m_changed_while_hidden, {}))
        changed.emplace_back(key);
    on_watched_changes(changed, cx);
}

}
