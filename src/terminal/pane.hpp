#pragma once
// TerminalPane: the view of one pane. A framework entity that owns one terminal session and
// everything between that session and the screen: it handles the session's events in batches,
// encodes keys and pastes, applies settings and font zoom, restarts an exited shell and draws its
// grid through TerminalElement. It reports upward only by emitting TerminalPaneEvent.
//
// Main thread only; every field changes inside an update of the entity. The terminal model is
// shared with the session's reader/writer thread behind its fair lock, taken briefly and never
// across an emission or a write to the session.

#include "config/schema.hpp"
#include "config/theme.hpp"
#include "prompt/integration.hpp"
#include "terminal/click.hpp"
#include "terminal/command_log.hpp"
#include "terminal/copy_mode.hpp"
#include "terminal/event_batch.hpp"
#include "terminal/grid_layout.hpp"
#include "terminal/image_store.hpp"
#include "terminal/placeholder.hpp"
#include "terminal/keys.hpp"
#include "terminal/mark_token.hpp"
#include "terminal/mouse_report.hpp"
#include "terminal/pane_event.hpp"
#include "terminal/paste.hpp"
#include "terminal/pty_handle.hpp"
#include "terminal/row_cache.hpp"
#include "terminal/row_layout_cache.hpp"
#include "terminal/search.hpp"
#include "terminal/shell_position.hpp"
#include "terminal/startup_command.hpp"
#include "terminal/terminal_pane_event.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/focus.hpp"
#include "ui/text_system.hpp"
#include "ui/window.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvex::terminal {

// Bounds, display offset and cell size of the last layout, read by the mouse handling.
struct GridGeometry {
    ui::Bounds bounds;
    std::uint64_t display_offset { 0 };
    float cell_width { 8 };
    float cell_height { 17 };
};

struct PaneOptions {
    std::shared_ptr<config::Config const> config;
    std::shared_ptr<config::Theme const> theme;
    std::string start_directory;
    // Run instead of the shell: program, then arguments.
    std::optional<std::vector<std::string>> launch_command;
    // Starts a bell sound (the notifications module's player thread); none, or Unavailable,
    // makes a bell with [bell] sound flash instead.
    std::function<BellSound()> ring_bell;
    // Look up the git repository around the start directory at once. The root view asks for it
    // after its first frame instead, so that git does not compete with the graphics driver's
    // start.
    bool find_repository { true };
    // Start the child at the pane's first layout, at the size it is laid out at, rather than now
    // at 80×24: output it writes before a resize would be reflowed (a prompt printed at 80
    // columns, then wrapped again). For a pane whose layout follows at once (the window's first
    // frame); `start_session_now` starts one that was not laid out after all.
    bool start_at_first_layout { false };
    // How long one slice of a search step reads before the loop turns (see search_step). A test
    // makes it zero to meet the slices with a short history.
    std::chrono::steady_clock::duration search_slice { std::chrono::milliseconds(8) };
};

// "▲ {} lines above" with the count's digits grouped by threes ("1,234").
[[nodiscard]] std::string lines_above_text(std::uint64_t lines);
// "copied {} line{}" for a copied text: its lines, a final line break not starting another one.
[[nodiscard]] std::string copied_lines_text(std::string_view text);

class TerminalPane {
public:
    // Builds the pane and starts its session, its event task and its blink task. A session that
    // cannot start leaves the pane without one, its title the failure and its exit state ended.
    static ui::Entity<TerminalPane> create(ui::App& app, PaneOptions options);

    TerminalPane(TerminalPane&&) noexcept = default;
    TerminalPane& operator=(TerminalPane&&) noexcept = default;
    ~TerminalPane() = default;

    ui::AnyElement render(ui::Window& window, ui::Context<TerminalPane>& cx);

    // The key listener's work: routes, encodes and writes a key. True when the key was used.
    bool on_key_down(KeyPress const& press, ui::Context<TerminalPane>& cx);
    // Types bytes into the session and scrolls the view to the bottom.
    void write_input(std::string_view bytes);
    // Input typed or pasted in another pane of a broadcasting tab: written like typing, except
    // that a pane in copy mode keeps its view where the user scrolled it. A paste is framed by
    // this pane's own bracketed-paste mode, not the sender's.
    void receive_broadcast(pane_event::BroadcastInput const& input);
    void paste(std::string text, ui::Context<TerminalPane>& cx);
    // Puts a path, quoted as one shell word, in at the cursor as text, or nothing: an integrated
    // shell in front gets the insert request (insert_at_prompt), a program in front that asked
    // for bracketed paste gets a bracketed paste, and anything else (a program that did not, a
    // shell without the integration) nothing, with a toast saying why. Never typed as keys.
    // `form` is for the pane's own shell: any other program gets the absolute path.
    void insert_text(std::string_view path, PathForm form, ui::Context<TerminalPane>& cx);
    // The same for several paths at once (a drop of many files), as one insertion.
    void insert_paths(std::span<std::filesystem::path const> paths, PathForm form, ui::Context<TerminalPane>& cx);

    void apply_config(std::shared_ptr<config::Config const> config,
                      std::shared_ptr<config::Theme const> theme, ui::Context<TerminalPane>& cx);
    void adjust_font_size(float step, ui::Context<TerminalPane>& cx);
    void reset_font_size(ui::Context<TerminalPane>& cx);
    void restart(ui::Context<TerminalPane>& cx);
    // Starts the session of a pane still waiting for its first layout (see
    // PaneOptions::start_at_first_layout), at the last known size; nothing otherwise.
    void start_session_now(ui::Context<TerminalPane>& cx);
    // Sizes a pane that is not drawn yet (a tab opened behind the user) as a layout in `bounds`
    // would: its grid, its terminal and its pseudo-terminal, so that what its program draws
    // before the pane is shown (a picture sized to the pane) fits the pane it is shown in.
    void lay_out_unseen(ui::Bounds bounds, ui::Window& window, ui::Context<TerminalPane>& cx);

    // Runs one batch of session events in order; the first was sent at `sent` (steady clock).
    void handle_event_batch(std::vector<PaneEvent> batch, Clock::time_point sent,
                            ui::Context<TerminalPane>& cx);

    [[nodiscard]] std::string const& title() const { return m_core.title; }
    [[nodiscard]] ExitState exit_state() const { return m_core.exit_state; }
    [[nodiscard]] std::optional<std::string> const& cwd() const { return m_core.cwd; }
    [[nodiscard]] PaneCore const& core() const { return m_core; }
    [[nodiscard]] element::GridDimensions const& grid_dimensions() const { return m_grid; }
    [[nodiscard]] std::optional<GridGeometry> const& geometry() const { return m_geometry; }
    [[nodiscard]] float zoom_delta() const { return m_zoom_delta; }
    [[nodiscard]] PtyHandle const* session() const { return m_session.get(); }
    [[nodiscard]] ui::FocusHandle const& focus_handle() const { return m_focus; }
    void set_broadcast(bool on) { m_broadcast = on; }
    // Whether the pane takes the keys of a window that has the keyboard focus. A program that
    // asked for focus reports (?1004) is told of each change, through the same writer as keys.
    void set_keyboard_focus(bool focused);

    // A pane showing a rendered markdown document in a pager: the sources that its copy links
    // ("quorvex-copy:N") copy, and the callback that starts rendering the document again when the
    // column count changes. The render runs off the main thread and ends in
    // `reload_markdown_view`; a failed one leaves the old text and sources.
    using ResizeHook = std::function<void(std::size_t columns, ui::App& app)>;
    std::vector<std::string> code_blocks;
    ResizeHook resize_hook;
    // The document was rendered again into the pager's file: the new copy sources, and the pager
    // re-reads the file ("R"). The key goes only to a pager in front: while the shell is still
    // about to start it (the pager is the pane's startup command), the key would be typed into
    // the command line instead.
    void reload_markdown_view(std::vector<std::string> blocks);
    [[nodiscard]] PaneSearch const& search() const { return m_search; }
    [[nodiscard]] std::optional<CopyModeState> const& copy_mode() const { return m_copy_mode; }

    // Selection and clipboard. The selection lives in the terminal model; its text leaves out
    // image placeholder characters. None without a session or a non-empty selection.
    [[nodiscard]] std::optional<std::string> selection_text() const;
    // The selection's text to the clipboard (not the primary selection); true when something was
    // copied.
    bool copy_selection(ui::Context<TerminalPane>& cx);
    // The Paste action: the clipboard's text through `paste`; nothing when it holds no text.
    void paste_clipboard(ui::Context<TerminalPane>& cx);
    // Every line held, scrollback and screen, as one whole-line selection; nothing is copied.
    void select_all(ui::Context<TerminalPane>& cx);
    // Drops the scrollback; the screen stays.
    void clear_scrollback(ui::Context<TerminalPane>& cx);

    // Search bar. `open_search` replaces any open bar with an empty one of `mode`; closing drops
    // the query and the selection that showed the match. The options stay for the pane's life.
    void open_search(SearchMode mode, ui::Context<TerminalPane>& cx);
    void close_search(ui::Context<TerminalPane>& cx);
    // One slice of reading the history into the open bar's index; arms the next until done.
    void build_search_index_ahead(ui::Context<TerminalPane>& cx);
    // Rewraps a slice of the history a resize left for later, and asks for the next slice while
    // any remains (see vt::Terminal::HistoryRewrap::Later).
    void rewrap_deferred_history(ui::Context<TerminalPane>& cx);
    void schedule_history_rewrap(ui::Context<TerminalPane>& cx);
    // Finds and loads the fonts the bar's hints draw with (see open_search).
    void load_search_hint_fonts(ui::App& app) const;
    // The Search action: closes an open bar, else opens the scrollback bar.
    void toggle_search(ui::Context<TerminalPane>& cx);
    // Flips an option; an open bar forgets its match and searches again in its mode's direction.
    void toggle_search_option(SearchOption option, ui::Context<TerminalPane>& cx);
    // A step reads the history near the view whatever the time, then on for the rest of a slice
    // (PaneOptions::search_slice), and what is left in slices on later turns of the loop: neither
    // the frame that shows the key nor a later key waits for a whole long history.
    void search_step(vt::Direction direction, SearchFrom from, ui::Context<TerminalPane>& cx);
    void schedule_search_slice(ui::Context<TerminalPane>& cx);
    void continue_search(ui::Context<TerminalPane>& cx);
    // Reads the step still being read to its end, for an action that needs its match now.
    void finish_search(ui::Context<TerminalPane>& cx);

    // Copy mode. Entering is refused with a toast when the shell has exited, without a session
    // or while a full-screen program has the alternate screen.
    void toggle_copy_mode(ui::Context<TerminalPane>& cx);
    void leave_copy_mode(ui::Context<TerminalPane>& cx);
    // The badge index of `terminal::selection_kind`; none when copy mode is off or no session.
    [[nodiscard]] std::optional<int> selection_kind() const;

    // The wheel: mouse reports to a program that asked for the mouse (unless shift is held),
    // cursor keys on the alternate screen with alternate scroll, else the view scrolls.
    void on_scroll_wheel(ui::ScrollWheelEvent const& event, ui::Context<TerminalPane>& cx);

    // The left button selects text (one click characters, two words, three lines) or, while a
    // program asked for the mouse and shift is not held, is reported to it; the release puts the
    // selection on the primary selection (and the clipboard with copy_on_select). The middle
    // button pastes the primary selection or is reported.
    void on_mouse_down(ui::MouseDownEvent const& event, ui::Window& window, ui::Context<TerminalPane>& cx);
    void on_mouse_button(ui::MouseDownEvent const& event, ui::Window& window, ui::Context<TerminalPane>& cx);
    void on_mouse_move(ui::MouseMoveEvent const& event, ui::Context<TerminalPane>& cx);
    void copy_selection_on_release(ui::MouseUpEvent const& event, ui::Context<TerminalPane>& cx);
    // Reports the middle button's release to a program that was sent its press.
    void release_middle_button(ui::MouseUpEvent const& event);
    // A left release over the pane whose press was neither reported nor a selection (a
    // control+click on a link): still reported to a program that asked for the mouse.
    void report_unpaired_release(ui::MouseUpEvent const& event);

    // Jumps between prompts and copies from the command log; they act on the prompt lines and
    // finished commands the pane has recorded.
    void prompt_up(ui::Context<TerminalPane>& cx);
    void prompt_down(ui::Context<TerminalPane>& cx);
    void copy_last_output(ui::Context<TerminalPane>& cx);
    void copy_last_command(ui::Context<TerminalPane>& cx);
    void copy_last_block(ui::Context<TerminalPane>& cx);

    // The commands the shell reported, and the prompt lines the jumps move between. Read by the
    // gutter, the status bar and the command history; only the pane's marks change them.
    [[nodiscard]] CommandLog const& command_log() const { return m_command_log; }
    [[nodiscard]] PromptLines const& prompt_lines() const { return m_prompt_lines; }
    void push_prompt_line(std::uint64_t line) { m_prompt_lines.push(line); }
    // The text of an entry's output lines still held (image placeholders and trailing blanks
    // removed); none when nothing is left of it, or without a session.
    [[nodiscard]] std::optional<std::string> command_output_text(CommandEntry const& entry) const;

    // Startup command. Setting one does not send it: arming starts the wait for the shell's first
    // prompt (or, for a shell without marks, 500 ms after its first output), which `timeout`
    // bounds. Setting returns false when the command held is the same.
    bool set_startup_command(std::optional<PaneStartupCommand> command, ui::Context<TerminalPane>& cx);
    void arm_startup_command(Clock::duration timeout, ui::Context<TerminalPane>& cx);
    // True when a wait for the prompt was given up.
    bool cancel_waiting_startup_command(ui::Context<TerminalPane>& cx);
    // The armed command is not sent when its shell is ready, but at the release (at once when the
    // shell was ready meanwhile): the window does not know yet whether shift was held at launch.
    void hold_startup_command();
    void release_startup_command(ui::Context<TerminalPane>& cx);
    void send_startup_command(ui::Context<TerminalPane>& cx);
    [[nodiscard]] StartupCommandMachine const& startup() const { return m_startup; }
    // Runs a command line in the shell: an integrated zsh or bash takes it from a request file
    // and runs it as an accepted command line, as if typed, while the line the user has typed
    // waits for the next prompt. A shell that has not announced its prompt gets nothing and a
    // toast says why. With a `label` the command is Quorvex's own (see `label_next_command`) and
    // stays out of the shell's history.
    void run_command(std::string_view text, ui::Context<TerminalPane>& cx,
                     std::optional<std::string> label = std::nullopt);
    // What became of a request to an integrated shell.
    enum class ShellRequest : std::uint8_t {
        // Handed to the session's writer, which makes the shell act on it once nothing but its
        // line editor would read the keys; if something else would, nothing is written and a
        // toast says why (a labelled run goes to a pane of its own, as CommandRefused).
        Sent,
        // Not sent, and a toast says why: the shell has no integration, has not announced a
        // prompt (or is at a continuation prompt), or the request could not be handed over.
        // Nothing may be typed in its place. A labelled run is emitted as CommandRefused instead.
        Refused,
    };
    // The start-up command's run of exactly this text (control characters taken as spaces, as
    // the marks carry them) is logged under `label`: the script Quorvex typed is not what the
    // user asked for. Only the command whose marks carry the run's key: never one the user typed.
    void label_next_command(std::string text, std::string label);
    // Puts `text` in at the cursor of the shell's line editor, as text (never read as keys),
    // newlines included; refused wherever a run is.
    ShellRequest insert_at_prompt(std::string_view text, ui::Context<TerminalPane>& cx);
    // Whether requests can reach the shell at all: it runs with its integration scripts.
    [[nodiscard]] bool takes_shell_requests() const { return shell_reports_marks(); }
    // Whether a request handed to the session's writer has not been reported on yet.
    [[nodiscard]] bool awaits_writer() const { return !m_in_flight.empty(); }
    // Whether the shell's last word was a primary prompt it announced (no command running, none
    // half entered, none handed over and not yet started, no start-up command offered that may
    // be handed over any moment).
    [[nodiscard]] bool at_announced_prompt() const
    {
        return m_shell_at == ShellAt::Prompt && m_startup.state() != StartupState::Offered;
    }
    // Asks an integrated zsh or bash to change to `directory` through its widget, which reads the
    // request file and echoes no command line; the line the user has typed stays as it is.
    ShellRequest request_directory_change(std::string_view directory, ui::Context<TerminalPane>& cx);

    // The foreground process and the working directory read from /proc after output, and the
    // repository around the working directory (found in the background).
    void poll_foreground_cwd(ui::Context<TerminalPane>& cx);
    void poll_foreground_process(ui::Context<TerminalPane>& cx);
    void refresh_repo_root(ui::Context<TerminalPane>& cx);
    [[nodiscard]] std::optional<std::string> const& repo_root() const { return m_repo_root; }

    // Links under the pointer. `detect_link_at` reads the cell at (column, grid line): an OSC 8
    // web or mail link, else a web address or an existing file or directory in the word there.
    // Whether a path exists is looked up on the pool: until the answer lands there is no link, and
    // the hover or click that asked is taken again then.
    [[nodiscard]] std::optional<click::LinkHit> detect_link_at(std::uint64_t column, std::int32_t line,
                                                               ui::Context<TerminalPane>& cx);
    // The copy link of a rendered document under (column, grid line), found without Control: the
    // code block it names and the run of cells in its row that share the link.
    struct CopyLinkHit {
        std::size_t block;
        std::uint64_t start;
        std::uint64_t end;
    };
    [[nodiscard]] std::optional<CopyLinkHit> copy_link_at(std::uint64_t column, std::int32_t line) const;
    // A gutter mark's click: the view scrolls so that the entry's prompt is the top row.
    void on_gutter_mark_click(std::uint64_t entry_id, ui::Context<TerminalPane>& cx);
    // The range of the underlined link (view row, start column, end column excluded) and the URL
    // shown for it, while control is held over one (a copy link is underlined without Control
    // and has no label).
    struct LinkRange {
        std::uint64_t row { 0 };
        std::uint64_t start { 0 };
        std::uint64_t end { 0 };
        bool operator==(LinkRange const&) const = default;
    };
    [[nodiscard]] std::optional<LinkRange> const& hovered_link() const { return m_link_range; }
    [[nodiscard]] std::optional<std::string> const& hovered_link_label() const { return m_link_label; }
    // Releasing control ends the underline.
    void on_modifiers_changed(ui::Modifiers modifiers, ui::Context<TerminalPane>& cx);
    // The file tree's root, the last place relative names are looked for.
    void set_tree_root(std::optional<std::string> root) { m_tree_root = std::move(root); }
    [[nodiscard]] std::optional<std::string> const& tree_root() const { return m_tree_root; }

    // What the grid element paints, prepared in its layout pass.
    struct FrameLayout {
        std::vector<ui::Quad> backgrounds;
        std::vector<ui::Quad> overlays;
        // A row's shaped text; `serial` names that text at its place for as long as the row's
        // cache entry lives (0: laid out for this frame alone), so its painting can be kept.
        struct Row {
            std::size_t row { 0 };
            std::shared_ptr<ui::ShapedLine const> line;
            std::uint64_t serial { 0 };
        };
        std::vector<Row> rows;
        // The cursor in its shown phase, and what hides it: a blink flips `blink_visible` and
        // has the window paint the cursor's layer again alone (`paint_cursor`), which sets
        // `cursor_painted`.
        std::optional<element::CursorLayout> cursor;
        std::shared_ptr<ui::ShapedLine const> cursor_text;
        bool cursor_blinks { false };
        bool blink_visible { true };
        bool cursor_painted { false };
        // The focused cursor's box: where an input method's text goes.
        std::optional<ui::Bounds> text_input_area;
        ui::Point origin;
        float line_height { 17 };
        // Slices of inline images: each drawn whole at `bounds`, showing only what `clip` covers.
        struct ImageDraw {
            ui::Bounds bounds;
            ui::Bounds clip;
            std::shared_ptr<ui::RenderImage const> image;
        };
        std::vector<ImageDraw> images;
        // Output scrolled the screen since the last frame: the rows in `area` moved by
        // `distance` (see ui::Window::report_content_move).
        std::optional<ui::ContentMove> content_move;
    };
    // The grid element's layout pass (prepaint): keeps the terminal and the pseudo-terminal at
    // the box's size, then copies the visible cells under the terminal lock and lays them out.
    // `storage` is an old frame whose lists are emptied and filled again, keeping their room.
    [[nodiscard]] FrameLayout layout_grid(ui::Bounds bounds, bool focused, ui::Window& window,
                                          FrameLayout storage);
    [[nodiscard]] FrameLayout layout_grid(ui::Bounds bounds, bool focused, ui::Window& window);
    static void paint_grid(FrameLayout const& layout, ui::Window& window);
    static void paint_cursor(FrameLayout const& layout, ui::Window& window);

    // Inline images. Graphics events from the session keep the store; decodes run in the
    // background and land through `await_image_decode`; the collection drops images no cell
    // names and keeps the rest within [images] memory_limit.
    void handle_graphics_event(GraphicsEvent event, ui::Context<TerminalPane>& cx);
    void await_image_decode(std::uint32_t image_id, std::uint64_t sequence,
                            std::shared_ptr<ui::RenderImage const> image, ui::Context<TerminalPane>& cx);
    // `room`: bytes a decode waiting to start needs below the limit.
    void collect_image_garbage(bool force, ui::Context<TerminalPane>& cx, std::uint64_t room = 0);
    // Starts the queued decodes whose share of the memory limit fits.
    void start_image_decodes(ui::Context<TerminalPane>& cx);
    [[nodiscard]] ImageStore const& image_store() const { return *m_images; }

    TerminalPane() = default;

private:
    // Placeholder cells of one viewport row, by column.
    using RowPlaceholders = std::vector<std::pair<std::size_t, graphics::PlaceholderCell>>;
    void layout_images(FrameLayout& frame, std::span<RowPlaceholders const> rows, float cell_width,
                       float cell_height, std::uint64_t columns, float scale);
    // Scrolls to the prompt that `target_of` (prompt_up_offset or prompt_down_offset) picks.
    using PromptTarget = std::optional<std::size_t> (*)(std::span<std::uint64_t const>, std::size_t, std::size_t, std::uint64_t);
    void scroll_to_prompt(PromptTarget target_of, ui::Context<TerminalPane>& cx);
    friend class PaneContextEffects;
    void start_session(ui::Context<TerminalPane>& cx);
    // Makes `dimensions` the pane's grid, resizing the terminal and the pseudo-terminal when it
    // changed.
    void take_grid(element::GridDimensions const& dimensions, ui::App& app);
    // The grid a layout in `bounds` gives, at the current font size.
    [[nodiscard]] element::GridDimensions grid_for(ui::Bounds bounds, ui::Window& window) const;
    void handle_shell_event(ShellEvent& event, Clock::time_point now, ui::Context<TerminalPane>& cx);
    // Moves `m_shell_at` on a mark of the main screen.
    void follow_shell_position(ShellEvent const& event);
    // At a prompt the shell has drawn: offers a start-up command that waits for one to the
    // session's writer (again, when its offer named an older prompt).
    void offer_startup_command(ui::Context<TerminalPane>& cx);
    // The command text of a C mark at `line` read from the screen, from the B position on.
    [[nodiscard]] std::optional<std::string> capture_command_text(std::uint64_t line) const;
    void schedule_startup_send(std::uint64_t generation, Clock::duration delay, ui::Context<TerminalPane>& cx);
    [[nodiscard]] bool shell_reports_marks() const;
    using RequestOrigin = loop_msg::ShellRequest::Origin;
    // Why the shell cannot take `request` now, or nothing when it can. A start-up command is
    // not refused for a program in front: the writer looks again until a prompt lets it go.
    [[nodiscard]] std::optional<std::string_view> shell_request_refusal(prompt::integration::Request request,
                                                                        RequestOrigin origin) const;
    // Writes the request file and hands the request to the session's writer; a toast says why
    // when it is refused at once (see refuse_request).
    // `run`: what a run the user asked for is (its text, label and key).
    struct RequestedRun;
    ShellRequest send_shell_request(prompt::integration::Request request, std::string_view content,
                                    RequestOrigin origin, ui::Context<TerminalPane>& cx,
                                    std::optional<RequestedRun> run = std::nullopt);
    // Tells the user why a request did not go: a toast, or for a labelled run (a file opening)
    // CommandRefused, which opens it in a pane of its own.
    void refuse_request(prompt::integration::Request request, std::optional<RequestedRun> run, std::string_view why,
                        ui::Context<TerminalPane>& cx);
    // After 5 s, a request the shell never took (its file still there) is withdrawn and the user
    // told.
    void watch_request(std::uint64_t id, prompt::integration::Request request, RequestOrigin origin,
                       std::uint64_t generation, ui::Context<TerminalPane>& cx);
    // The session's writer reports what it did with a request.
    void request_outcome(RequestOutcome const& outcome, ui::Context<TerminalPane>& cx);
    // The start-up command's offers in the writer are no longer wanted.
    void withdraw_startup_offers();
    // The count of requests of `kind` sent, for the check of the latest one.
    std::uint64_t& requests_sent(prompt::integration::Request kind);
    // Whether a refusal of a request of `kind` may come: its trigger went, and no answer yet.
    bool& answer_due(prompt::integration::Request kind);
    // The shell's widget said it would not act on a request (OSC 133;Q): it typed nothing.
    void request_refused(osc::RequestRefused const& refusal, ui::Context<TerminalPane>& cx);
    // Whether the shell process still runs the integration it was started with: `exec bash` or
    // `exec zsh` at a prompt replaces it with a shell that has none, and sends no mark to say so.
    [[nodiscard]] bool integration_replaced() const;
    void scroll_to_bottom();
    void schedule_blink(ui::Context<TerminalPane>& cx);
    void search_bar_key(KeyPress const& press, ui::Context<TerminalPane>& cx);
    void confirm_copy_mode_prompt(ui::Context<TerminalPane>& cx);
    void copy_mode_key(KeyPress const& press, ui::Context<TerminalPane>& cx);
    void enter_copy_mode(ui::Context<TerminalPane>& cx);
    void copy_mode_search_step(SearchRepeat repeat, ui::Context<TerminalPane>& cx);
    void toast(std::string_view text, ui::Context<TerminalPane>& cx);
    ui::AnyElement render_search_bar(SearchBar const& bar, ui::WeakEntity<TerminalPane> const& weak);
    // An option chip; a left press toggles the option and searches again.
    ui::AnyElement render_search_toggle(SearchOption option, ui::WeakEntity<TerminalPane> const& weak);

    PaneCore m_core;
    // Shared with the entity's release callback, which frees the GPU copies when the pane goes.
    std::shared_ptr<ImageStore> m_images { std::make_shared<ImageStore>() };
    std::unique_ptr<PtyHandle> m_session;
    // The one way the pane takes the terminal lock (the session must exist): the model stays
    // locked until the returned guard goes, so hold it in a scope of its own. Only short reads
    // and writes of the model run under it: no I/O (writing to the session included), no waits
    // or timers, no text shaping or layout, no events emitted and nothing that locks again,
    // since the reader thread stops behind it. Walks over rows are the longest holders: the
    // frame's copy in `layout_grid` (looks rows up, copies the new ones), a search-index slice
    // (bounded in time) and the image collection's scan for placeholder cells.
    [[nodiscard]] vt::FairLock<vt::Terminal>::Guard lock_terminal() const
    {
        return m_session->terminal()->lock();
    }
    // The modes the program set that change how keys are encoded.
    [[nodiscard]] KeyModes key_modes() const;
    std::string m_start_directory;
    std::optional<std::vector<std::string>> m_launch_command;
    ui::FocusHandle m_focus;
    std::optional<GridGeometry> m_geometry;
    element::GridDimensions m_grid;
    float m_zoom_delta { 0 };
    bool m_broadcast { false };
    bool m_keyboard_focus { false };
    std::optional<CopyModeState> m_copy_mode; // none: copy mode off
    std::optional<CopyModeSearch> m_copy_mode_search;
    struct PointerCell {
        std::uint64_t column { 0 };
        std::uint64_t row { 0 };
        vt::Side side { vt::Side::Left };
        // Device pixels from the text area's top left, for programs that ask for pixel reports.
        std::uint64_t x { 0 };
        std::uint64_t y { 0 };
        bool operator==(PointerCell const&) const = default;
    };
    [[nodiscard]] std::optional<PointerCell> cell_at(ui::Point position) const;
    [[nodiscard]] bool mouse_reporting(vt::Mode mouse_modes) const;
    void report_mouse(std::uint8_t button, PointerCell cell, MouseAction action, ui::Modifiers modifiers);
    // Scrolls by `lines` (positive toward older output), then moves the selection's end to the
    // pointer.
    void drag_selection_to(std::int32_t lines, ui::Point position, ui::Context<TerminalPane>& cx);
    // Lines a drag at `y` scrolls per tick: more the farther above or below the grid the pointer
    // is, one in the edge rows unless the drag started there.
    [[nodiscard]] std::int32_t autoscroll_step(float y) const;
    void schedule_autoscroll(ui::Context<TerminalPane>& cx);
    bool m_selecting { false }; // a left press started a selection and the button is still down
    float m_press_y { 0 };
    bool m_autoscroll_active { false };
    bool m_autoscroll_running { false };
    ui::Point m_drag_position;
    std::optional<PointerCell> m_last_reported; // of the last reported press or drag
    bool m_middle_reported { false }; // a middle press went to the program; its release must too
    // The cell of the last motion reported without the left button (hover or middle drag).
    std::optional<PointerCell> m_last_motion;
    bool m_release_taken { false };   // the window-wide listener handled the current left release
    float m_wheel_lines { 0 }; // the fraction of a line the wheel has moved and not yet scrolled
    PaneSearch m_search;
    std::optional<std::string> m_repo_root;
    std::optional<std::string> m_tree_root;
    std::optional<LinkRange> m_link_range;
    std::optional<std::string> m_link_label;
    click::PathExistenceCache m_path_exists;
    // One look at paths at a time: a path on a hung mount holds its pool thread, and holds no
    // more than one. A look asked for while one runs is dropped; the hover or click taken again
    // when the running one lands asks for what is under the pointer then.
    bool m_path_look_running { false };
    // The last hover with control held, and a control+click waiting for a look (with when it
    // came: a click whose look lands over a second later opens nothing, as the user has moved on).
    std::optional<ui::MouseMoveEvent> m_link_hover;
    std::optional<std::pair<PointerCell, Clock::time_point>> m_link_click;
    void look_at_paths(std::vector<std::filesystem::path> paths, ui::Context<TerminalPane>& cx);
    void path_look_landed(click::PathLook const& found, ui::Context<TerminalPane>& cx);
    void hover_link(ui::MouseMoveEvent const& event, ui::Context<TerminalPane>& cx);
    void report_motion(ui::MouseMoveEvent const& event);
    // The command marks at the right edge: one per entry with a prompt still held, placed by its
    // line among all lines held; none on the alternate screen or after the child exited.
    [[nodiscard]] std::optional<ui::AnyElement> render_gutter(ui::WeakEntity<TerminalPane> const& weak) const;
    // Control+click: opens what `detect_link_at` finds; false when nothing is there.
    bool open_link_at(PointerCell cell, ui::Context<TerminalPane>& cx);
    // The directory of the repository lookup last started, and whether it is still running.
    std::optional<std::string> m_repo_query_directory;
    bool m_repo_query_running { false };
    PromptLines m_prompt_lines;
    CommandLog m_command_log;
    struct LabelledCommand {
        std::string text;
        std::string label;
    };
    std::optional<LabelledCommand> m_labelled_command;
    // Counts the requests sent, so that the check for one the shell never took looks only at the
    // latest of its kind.
    std::uint64_t m_cd_requests { 0 };
    std::uint64_t m_run_requests { 0 };
    std::uint64_t m_insert_requests { 0 };
    // The serial of the last primary prompt the shell announced: every request names it, and the
    // shell refuses a request at any other prompt (one drawn after a command ran meanwhile).
    // 0 when the prompt named none: no request goes.
    std::uint64_t m_prompt_serial { 0 };
    // The highest serial the shell announced: a numbered prompt below it is a copy of an old one,
    // whatever prompt without a number came since.
    std::uint64_t m_newest_prompt_serial { 0 };
    // The command of the run request sent last, for a refusal: a file opening then goes to a
    // pane of its own, a start-up command refused for a prompt that went meanwhile (the user
    // pressed Enter as it was sent) goes again at the prompt now shown.
    struct RequestedRun {
        std::string text;
        std::optional<std::string> label;
        std::uint64_t prompt_serial { 0 };
        bool startup { false };
        // What the run's C and D marks carry back; a mark without it is another command's.
        std::string key;
    };
    std::optional<RequestedRun> m_requested_run;
    // Requests handed to the session's writer, not yet reported on. `send`: for a start-up
    // command's offer, the send it belongs to (one send is offered again at each new prompt).
    struct RequestInFlight {
        std::uint64_t id { 0 };
        prompt::integration::Request kind { prompt::integration::Request::Cd };
        RequestOrigin origin { RequestOrigin::Asked };
        std::uint64_t generation { 0 };
        std::uint64_t send { 0 };
        // The prompt its file names.
        std::uint64_t prompt_serial { 0 };
        std::optional<RequestedRun> run;
    };
    std::vector<RequestInFlight> m_in_flight;
    std::uint64_t m_request_ids { 0 };
    // Counts the start-up command's sends, each offered to the writer at one prompt or more, and
    // the prompt the latest offer named.
    std::uint64_t m_startup_sends { 0 };
    std::uint64_t m_startup_offered_at { 0 };
    // The prompt at which the shell refused the start-up command: the state that refused it may
    // outlast a redraw of that prompt (zsh's cd draws it again), so only a newer one is offered.
    std::uint64_t m_startup_refused_at { 0 };
    // The runs whose trigger the writer reported gone (see loop_msg::ShellRequest::runs_known).
    std::uint64_t m_runs_handed { 0 };
    // Whether a refusal of a request of each kind may still come: only a pane whose widget was
    // made to act has one to hear.
    bool m_cd_answer_due { false };
    bool m_run_answer_due { false };
    bool m_insert_answer_due { false };
    // Where the shell is, as its own marks (those with the session's token) tell: a request goes
    // only to a primary prompt it announced, with no command running.
    using ShellAt = terminal::ShellAt;
    ShellAt m_shell_at { ShellAt::Unknown };
    // The shell process was replaced by one without the integration (`exec bash`): until a
    // prompt with the session's token comes again, requests are refused as such, not as busy.
    bool m_integration_gone { false };
    // The shell is zsh or bash started so that its scripts could not load: nothing is typed into it.
    bool m_integration_off { false };
    StartupCommandMachine m_startup;
    // Which integration scripts the running shell was started with.
    prompt::integration::IntegratedShell m_integration { prompt::integration::IntegratedShell::None };
    // Tells the running shell's marks from those its programs print.
    MarkTokenCheck m_mark_tokens;
    // Whether the last frame drew a cursor that the blink phase can hide: focused, shown, in a
    // blinking style and not in vi mode. Blink ticks repaint only then, so a silent pane with a
    // steady cursor draws no frames at all.
    bool m_cursor_blinks { true };
    bool m_blink_scheduled { false }; // the blink timer is pending
    bool m_session_waits_for_layout { false }; // see PaneOptions::start_at_first_layout
    ui::Task m_search_prebuild;        // the next slice of build_search_index_ahead
    ui::Task m_search_slice;           // the next slice of a step still being read
    std::chrono::steady_clock::duration m_search_slice_time {}; // PaneOptions::search_slice
    ui::Task m_history_rewrap;         // the next slice of rewrap_deferred_history
    bool m_history_waits { false };    // the last resize left history to rewrap later
    ui::Task m_search_fonts;           // load_search_hint_fonts after the bar opened
    bool m_blink_shown { true };      // laid out in a window since the blink last flipped
    element::RowCache<std::shared_ptr<ui::ShapedLine const>> m_line_cache;
    // What the grid keeps of a row's content besides its layout: its image cells and its text
    // shaped (none for a row without text).
    struct RowExtra {
        RowPlaceholders placeholders;
        std::shared_ptr<ui::ShapedLine const> shaped;
        std::uint64_t serial { 0 }; // unique in the program, given when `shaped` is made
    };
    using RowLayouts = element::RowLayoutCache<RowExtra>;
    RowLayouts m_row_layouts;
    // This frame's entry for each viewport row (null where the terminal has fewer rows than the
    // box), and the rows' image cells for `layout_images`; kept across frames for their storage.
    std::vector<RowLayouts::Entry*> m_frame_rows;
    std::vector<RowPlaceholders> m_frame_placeholders;
    // The last frame's layout, taken for the next one's storage once no element holds it.
    std::shared_ptr<FrameLayout> m_last_frame_layout;
    // Paints the cursor of the last frame's layout as the pane's layer (held weakly, so that it
    // does not keep the layout from the next frame); made again when the layout is another.
    std::shared_ptr<ui::Window::LayerPaint const> m_cursor_layer;
    std::weak_ptr<FrameLayout const> m_cursor_layer_of;
    std::vector<std::shared_ptr<ui::ShapedLine const>> m_last_row_lines; // during a layout pass
    // The live screen's top line in the last frame, to tell how many rows output scrolled since.
    struct ShownTop {
        std::uint64_t history_id { 0 };
        vt::AbsoluteLine line;
    };
    std::optional<ShownTop> m_shown_top;
    std::function<BellSound()> m_ring_bell;
    // The pane's end of the session's event channel; its notifier holds it weakly.
    std::shared_ptr<PaneEventReceiver> m_events;
    // When the first event of the batch being handled was sent, to tell output that waited while
    // a frame was drawn from output that came after it.
    Clock::time_point m_batch_sent {};
};


namespace images {
// Frees the GPU copies of `released` from every window, after the current update.
void release_render_images(ui::App& app, RenderImages released);
}

}
