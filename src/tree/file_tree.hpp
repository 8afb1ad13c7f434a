#pragma once
// FileTree: the drawer's file tree view. It lists a root directory lazily (one directory per
// background read), keeps every listed entry in `nodes`, rebuilds the visible rows from them after
// each change, colours them by git state, keeps the listings current through an inotify watcher,
// and creates, renames, moves and deletes entries. It never changes the window itself: it emits
// `TreeEvent`s that the root view acts on.
//
// Main thread only. Background work (listings, git) comes back through tasks that hold a weak
// handle, so a closed tree is never revived and its late results are dropped.

#include "config/schema.hpp"
#include "config/theme.hpp"
#include "drag/dragged_path.hpp"
#include "git/query.hpp"
#include "line_edit/line_edit.hpp"
#include "tree/entries.hpp"
#include "ui/app.hpp"
#include "ui/div.hpp"
#include "ui/element.hpp"
#include "ui/entity.hpp"
#include "ui/executor.hpp"
#include "ui/focus.hpp"
#include "ui/window.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace sys {
class DirectoryWatcher;
struct WatchEvent;
enum class WatchScope : std::uint8_t;
}

namespace quorvex::tree {

enum class TreeModeKind : std::uint8_t {
    Normal,
    Filter, // keys edit the filter
    ConfirmDelete, // the next key decides whether `path` goes to the trash
    ConfirmPermanentDelete, // the trash refused: the next key decides a permanent removal
};

struct TreeMode {
    TreeModeKind kind { TreeModeKind::Normal };
    std::filesystem::path path;

    bool operator==(TreeMode const&) const = default;
};

struct TreeMenu {
    enum class Target : std::uint8_t { Background, Row };
    Target target { Target::Background };
    std::size_t row { 0 };
    ui::Point position;
};

enum class TreePromptKind : std::uint8_t { NewEntry, RenameEntry, MoveEntry };

// A line of input the tree needs; the root view shows it and hands the answer to `apply_prompt`.
struct TreePrompt {
    TreePromptKind kind { TreePromptKind::NewEntry };
    std::filesystem::path target;
    std::string title;
    std::string_view hint;
    std::string text;
    std::size_t cursor { 0 }; // in characters
};

namespace event {
struct OpenFile {
    std::filesystem::path path;
};
struct PreviewMarkdown {
    std::filesystem::path path;
};
struct CdShellAtRoot {
    std::filesystem::path path;
};
struct RootChanged {
    std::filesystem::path path;
};
struct InsertPath {
    std::filesystem::path path;
    bool absolute { false };
};
struct CdShell {
    std::filesystem::path path;
};
struct Dismiss { };
struct Prompt {
    TreePrompt request;
};
}

using TreeEvent = std::variant<event::OpenFile, event::PreviewMarkdown, event::CdShellAtRoot,
    event::RootChanged, event::InsertPath, event::CdShell, event::Dismiss, event::Prompt>;

// The directories whose listings a watcher batch touched: each changed path's parent, once, in
// the order they first appear.
[[nodiscard]] std::vector<std::filesystem::path> changed_directories(std::vector<sys::WatchEvent> const& batch);

// The colour of a git state in `theme`.
[[nodiscard]] ui::Rgba git_color(git::GitState state, config::Theme const& theme);

// The label under the pointer while an entry is dragged.
class DragLabel {
public:
    explicit DragLabel(std::string label)
        : m_label(std::move(label))
    {
    }
    ui::AnyElement render(ui::Window& window, ui::Context<DragLabel>& cx);

private:
    std::string m_label;
};

inline constexpr float row_height = 24;
inline constexpr float list_bottom_padding = 36;
inline constexpr std::chrono::milliseconds watch_debounce { 250 };
inline constexpr std::chrono::milliseconds git_debounce { 800 };
inline constexpr std::chrono::seconds git_poll_interval { 10 };
// How long a work-tree stamp stands in for git: after this, git runs even when the stamp held
// (changes a stamp cannot see, such as an exclude file named in a configuration include).
inline constexpr std::chrono::seconds git_stamp_trust { 60 };

struct FileTreeOptions {
    std::shared_ptr<config::Config const> config;
    std::shared_ptr<config::Theme const> theme;
    std::filesystem::path root;
    ui::FocusHandle focus;
    // Start the inotify watcher and the 10 s git poll (the root view does; unit tests may not).
    bool watch { true };
    bool poll_git { true };
    // Ask git for the colours at once. The root view asks after its first frame instead, so that
    // git does not compete with the graphics driver's start.
    bool git_at_start { true };
    // Whether the tree starts on screen; see `FileTree::set_shown`.
    bool shown { true };
};

class FileTree {
public:
    using ConfigPtr = std::shared_ptr<config::Config const>;
    using ThemePtr = std::shared_ptr<config::Theme const>;
    using Cx = ui::Context<FileTree>;

    // Builds the tree, installs and lists the root, starts the watcher, its loop, the git poll
    // and a first git query.
    static ui::Entity<FileTree> create(ui::App& app, FileTreeOptions options);

    FileTree(FileTree&&) noexcept;
    FileTree& operator=(FileTree&&) = delete;
    ~FileTree();

    ui::AnyElement render(ui::Window& window, Cx& cx);

    // --- State ---------------------------------------------------------------------------------
    [[nodiscard]] std::filesystem::path const& root() const { return m_root; }
    [[nodiscard]] std::vector<TreeRow> const& rows() const { return m_rows; }
    [[nodiscard]] NodeMap const& nodes() const { return m_nodes; }
    [[nodiscard]] std::size_t selected() const { return m_selected; }
    [[nodiscard]] TreeMode const& mode() const { return m_mode; }
    [[nodiscard]] line_edit::LineEdit const& filter() const { return m_filter; }
    [[nodiscard]] std::optional<TreeMenu> const& menu() const { return m_menu; }
    [[nodiscard]] std::shared_ptr<git::GitStatusMap const> const& git() const { return m_git; }
    [[nodiscard]] bool show_hidden() const { return m_show_hidden; }
    [[nodiscard]] bool loading(std::filesystem::path const& directory) const;
    [[nodiscard]] bool has_watcher() const { return m_watcher != nullptr; }
    [[nodiscard]] std::set<std::string> const& watched() const { return m_watched; }
    [[nodiscard]] ui::FocusHandle const& focus() const { return m_focus; }
    [[nodiscard]] ui::ScrollHandle const& scroll() const { return m_scroll; }
    [[nodiscard]] bool git_in_flight() const
    {
        return m_git_in_flight && !m_git_run->ended_quietly();
    }
    // How many listings this tree has started (for tests and benchmarks of the watcher).
    [[nodiscard]] std::size_t listings_started() const { return m_listings_started; }
    bool header_inset { false };

    // --- Settings --------------------------------------------------------------------------------
    void set_config(ConfigPtr config, Cx& cx);
    void set_theme(ThemePtr theme, Cx& cx);

    // --- Model -----------------------------------------------------------------------------------
    void rebuild_rows(Cx& cx);
    void set_selected(std::size_t index, Cx& cx);
    void select_parent(Cx& cx);
    void expand(std::filesystem::path const& path, Cx& cx);
    void collapse(std::filesystem::path const& path, Cx& cx);
    void open_selected(Cx& cx);
    enum class Move : std::uint8_t { First, Last, Next, Previous, HalfPageDown, HalfPageUp };
    void move_selection(Move move, Cx& cx);
    void set_show_hidden(bool show, Cx& cx);
    void enter_filter(Cx& cx);
    void escape(Cx& cx);
    // A key press while the mode is not Normal; true when it was consumed.
    bool on_key(ui::Keystroke const& keystroke, Cx& cx);
    // Presses and drags inside the filter field move its cursor; with `keep_anchor` (shift, or a
    // drag) the selection runs from the old cursor.
    void place_filter_cursor(std::size_t character, bool keep_anchor, Cx& cx);

    // --- Listing ---------------------------------------------------------------------------------
    void load_dir(std::filesystem::path const& directory, Cx& cx);
    void install_root(std::filesystem::path const& path);
    void set_root(std::filesystem::path const& path, Cx& cx);
    // Moves the root to a directory a pane reported once the pool has found it is one: the
    // report comes from a program's output, and a look at a path on a hung mount must not stop
    // the window. Reports in a row are coalesced: one look at a time, the last report wins, and
    // a report of the root in use costs nothing.
    void follow(std::filesystem::path const& path, Cx& cx);
    // Selects a path the user opened, expanding the directories above it and moving the root
    // when it lies outside. The path is looked at on the pool (it may lie on a hung mount); one
    // look at a time, the last request wins.
    void reveal(std::filesystem::path const& path, Cx& cx);
    void refresh(Cx& cx);
    // Merges a finished listing (the listing task's step on the main thread).
    void merge_listing(std::filesystem::path const& directory, DirListing listing, Cx& cx);
    // Whether a fresh listing of `directory` shows just what its rows show now.
    [[nodiscard]] bool same_listing(std::filesystem::path const& directory, DirListing const& listing) const;

    // --- Git -------------------------------------------------------------------------------------
    void refresh_git(Cx& cx);
    void store_git(std::filesystem::path const& root, std::optional<git::GitStatusMap> result, Cx& cx);

    // --- Watching --------------------------------------------------------------------------------
    void watch_dir(std::filesystem::path const& path);
    void unwatch_dir(std::filesystem::path const& path);
    // The directories a watcher batch touched, from the watcher's thread. While the tree is not
    // shown they are only remembered: nobody sees a listing, so none is made.
    void on_watched_changes(std::vector<std::filesystem::path> const& directories, Cx& cx);
    // Whether the tree is on screen (the root view says so when the drawer opens or closes).
    // A hidden tree watches only for entries that come and go, asks git nothing and does not
    // poll; showing it again lists, once, each directory that changed while it was hidden and
    // asks git once.
    void set_shown(bool shown, Cx& cx);
    [[nodiscard]] bool shown() const { return m_shown; }
    // Whether the watcher reported changes that wait for the tree to be shown.
    [[nodiscard]] bool has_changes_while_hidden() const { return !m_changed_while_hidden.empty(); }
    [[nodiscard]] bool git_polling() const { return m_git_poll.is_attached(); }

    // --- File operations -------------------------------------------------------------------------
    void request_new_entry(std::filesystem::path const& directory, Cx& cx);
    void request_rename(Cx& cx);
    void request_move(Cx& cx);
    void request_delete(Cx& cx);
    void apply_prompt(TreePromptKind kind, std::filesystem::path const& target, std::string_view text, Cx& cx);
    void move_entry(std::filesystem::path const& source, std::filesystem::path const& destination, Cx& cx);
    // Runs the confirmed deletion of `path`: trash, or a second question when the trash refuses.
    void delete_entry(std::filesystem::path const& path, Cx& cx);
    // Removes `path` for good (the answer "y" to the second question).
    void delete_permanently(std::filesystem::path const& path, Cx& cx);

    // --- Pointer ---------------------------------------------------------------------------------
    void press_row(std::size_t index, int click_count, ui::Window& window, Cx& cx);
    void open_row_menu(std::size_t index, ui::Point position, ui::Window& window, Cx& cx);
    void open_background_menu(ui::Point position, ui::Window& window, Cx& cx);
    void close_menu(Cx& cx);
    void drop_on_row(std::size_t index, std::filesystem::path const& dragged, Cx& cx);
    void drop_on_background(std::filesystem::path const& dragged, Cx& cx);
    void drag_moved(ui::Bounds list, ui::Point pointer, Cx& cx);

    // --- Actions ---------------------------------------------------------------------------------
    // Attaches the key listener and the 26 "tree::" action handlers to the tree's element.
    [[nodiscard]] ui::Div attach_actions(ui::Div root, Cx& cx);
    // The selected row when `selected` is in range.
    [[nodiscard]] TreeRow const* selected_row() const;
    [[nodiscard]] TreeRow const* selected_entry() const;

private:
    FileTree() = default;
    void start(FileTreeOptions& options, Cx& cx);
    void start_watcher(Cx& cx);
    // The 10 s git poll runs while the tree is shown and its root lies in a repository.
    void set_git_polling(bool polling, Cx& cx);
    void arm_git_poll(Cx& cx);
    [[nodiscard]] sys::WatchScope watch_scope() const;
    void schedule_git_refresh(Cx& cx);
    void drag_scroll_tick(Cx& cx);
    // Selects the row of `path`; false when no row shows it (its directory not listed yet).
    bool select_path_now(std::filesystem::path const& path, Cx& cx);
    [[nodiscard]] std::size_t half_page_step() const;
    [[nodiscard]] TreeNode* node(std::filesystem::path const& path);
    [[nodiscard]] TreeNode const* node(std::filesystem::path const& path) const;
    [[nodiscard]] ui::AnyElement render_row(std::size_t index, ui::Window& window, ui::WeakEntity<FileTree> weak) const;
    [[nodiscard]] std::optional<ui::AnyElement> render_status_line(ui::Window& window);
    [[nodiscard]] std::optional<ui::AnyElement> render_menu(ui::Window& window);

public:
    // Fields in the order of the tree's description.
    line_edit::LineEdit m_filter;
    std::optional<TreeMenu> m_menu;
    std::unique_ptr<sys::DirectoryWatcher> m_watcher;
    std::set<std::string> m_watched;
    std::filesystem::path m_root;
    std::vector<TreeRow> m_rows;
    std::optional<std::filesystem::path> m_pending_select;
    std::optional<std::filesystem::path> m_pending_reveal;
    TreeMode m_mode;
    ui::FocusHandle m_focus;
    NodeMap m_nodes;
    ui::ScrollHandle m_scroll;
    ConfigPtr m_config;
    ThemePtr m_theme;
    std::unordered_set<std::string> m_loading;
    std::shared_ptr<git::GitStatusMap const> m_git { std::make_shared<git::GitStatusMap const>() };
    std::size_t m_selected { 0 };
    float m_drag_scroll_speed { 0 };
    bool m_show_hidden { false };
    bool m_git_refresh_scheduled { false };
    bool m_git_in_flight { false };
    // Shared with the running query: one that finds the work tree unchanged finishes without
    // waking the main thread, unless a refresh was asked for meanwhile.
    std::shared_ptr<ui::QuietRun> m_git_run;
    bool m_drag_scroll_active { false };

private:
    ui::App* m_app { nullptr };
    ui::WeakEntity<FileTree> m_self;
    std::size_t m_listings_started { 0 };
    // The directory of the root's listing on the pool, by path key. One at a time however fast
    // the root moves (a program reporting two large directories in a loop would keep the pool
    // listing for ever); one that lands for a root since left lists the root of then.
    std::optional<std::string> m_root_listing;
    void list_root(Cx& cx);
    // The last report `follow` has not looked at yet, and whether a look is on the pool.
    std::optional<std::filesystem::path> m_follow_wanted;
    bool m_follow_running { false };
    void look_at_followed(Cx& cx);
    // The last path `reveal` has not looked at yet, and whether a look is on the pool.
    std::optional<std::filesystem::path> m_reveal_wanted;
    bool m_reveal_running { false };
    // What the pool found about a path to reveal.
    struct RevealLook {
        bool exists { false };
        bool is_dir { false };
        // The directory that becomes the root when the path lies outside the current one (the
        // path itself, or its parent) is one the tree may show.
        bool root_ok { false };
    };
    // Kept while the walk waits for a listing: it goes on from what the pool found.
    RevealLook m_pending_reveal_look;
    void look_at_revealed(Cx& cx);
    // The rest of `reveal` once the pool has looked at `target` (a path key).
    void reveal_looked(std::filesystem::path const& target, RevealLook look, Cx& cx);
    void move_root(std::filesystem::path const& path, Cx& cx);
    bool m_shown { true };
    bool m_poll_git { true };
    // Git was asked for while the tree was hidden, or not yet: the next showing asks.
    bool m_git_stale { false };
    // Directories the watcher reported while the tree was hidden, by path key.
    std::set<std::string> m_changed_while_hidden;
    ui::Task m_watch_loop;
    ui::Task m_git_poll;
    ui::Task m_git_debounce;
    // The stamp of the work tree behind `m_git` and when git last answered: a refresh whose
    // stamp is unchanged runs no git.
    std::optional<std::uint64_t> m_git_stamp;
    std::chrono::steady_clock::time_point m_git_asked;
    ui::Task m_drag_scroll;
};

}
