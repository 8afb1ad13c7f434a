#pragma once
// The terminal model: screen state after xterm's conventions (ECMA-48, DEC VT100..VT520 and
// xterm's own control sequences) over a main grid with history and an alternate grid without,
// plus what the user side adds on top: the display offset, the selection and vi mode.
//
// One Terminal per pane, shared between the PTY reader (which feeds it through a Processor) and
// the user interface behind a FairLock; every member is called with that lock held. Events go to
// the EventListener given at construction, synchronously, from the thread that made the change.

#include "vt/cursor.hpp"
#include "vt/event.hpp"
#include "vt/grid.hpp"
#include "vt/hyperlink_store.hpp"
#include "vt/index.hpp"
#include "vt/mode.hpp"
#include "vt/options.hpp"
#include "vt/params.hpp"
#include "vt/selection.hpp"
#include "vt/vi_mode.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

class RegexSearch;
class SearchIndex;
struct Match;
struct SearchLimit;
struct SearchOutcome;
struct SearchProgress;

// A change of the display offset.
struct Scroll {
    enum class Kind : std::uint8_t { Delta, PageUp, PageDown, Top, Bottom };
    Kind kind = Kind::Delta;
    // For Delta: lines, positive toward older output.
    std::int32_t lines = 0;

    static Scroll delta(std::int32_t lines) { return { Kind::Delta, lines }; }
    static Scroll page_up() { return { Kind::PageUp, 0 }; }
    static Scroll page_down() { return { Kind::PageDown, 0 }; }
    static Scroll top() { return { Kind::Top, 0 }; }
    static Scroll bottom() { return { Kind::Bottom, 0 }; }
};

// The cursor as the renderer draws it: the vi cursor in vi mode, else the terminal cursor (with
// shape Hidden when the program hid it).
struct RenderableCursor {
    Point point;
    CursorShape shape = CursorShape::Block;
};

// What a frame needs besides the cells, which it reads from `grid()` at lines
// -display_offset .. screen_lines - 1 - display_offset.
struct RenderableContent {
    std::size_t display_offset = 0;
    RenderableCursor cursor;
    std::optional<SelectionRange> selection;
    Mode mode = Mode::None;
};

// Erase scopes of ED/EL and TBC.
enum class ClearMode : std::uint8_t { Below, Above, All, Saved };
enum class LineClearMode : std::uint8_t { Right, Left, All };
enum class TabClearMode : std::uint8_t { Current, All };

class Terminal {
public:
    Terminal(Options options, Size size, std::unique_ptr<EventListener> listener = nullptr);
    ~Terminal();
    Terminal(Terminal const&) = delete;
    Terminal& operator=(Terminal const&) = delete;

    // Options ---------------------------------------------------------------------------------

    Options const& options() const { return m_options; }
    // Replaces the options: announces the current title again (or its reset), trims or extends
    // the history (the display offset is clamped), resets the keyboard-protocol state when the
    // kitty option changed, and marks the whole grid changed.
    void set_options(Options options);

    // Size ------------------------------------------------------------------------------------

    std::size_t columns() const { return m_grid->columns(); }
    std::size_t screen_lines() const { return m_grid->screen_lines(); }
    std::size_t total_lines() const { return m_grid->total_lines(); }
    std::size_t history_size() const { return m_grid->history_size(); }
    Line topmost_line() const { return m_grid->topmost_line(); }
    Line bottommost_line() const { return m_grid->bottommost_line(); }
    Column last_column() const { return m_grid->last_column(); }
    // When a resize rewraps the main screen's history: all of it at once, or the lines the
    // screen needs now and the older ones through rewrap_deferred_history (see
    // Grid::resize_deferring_history).
    enum class HistoryRewrap : std::uint8_t { Now, Later };
    // Resizes both screens (at least 2 columns and 1 line). The main screen is reflowed; the
    // alternate screen is cut. Tab stops stay where they were set, hidden ones included.
    void resize(Size size, HistoryRewrap history = HistoryRewrap::Now);
    // Rewraps about `rows` more rows of the history a resize left for later; returns whether
    // any remain.
    bool rewrap_deferred_history(std::size_t rows);
    bool has_deferred_history() const { return m_main.deferred_history_rows() > 0; }

    // State -----------------------------------------------------------------------------------

    Mode mode() const { return m_mode; }
    bool has_mode(Mode flag) const { return has(m_mode, flag); }
    // How many times the output turned bracketed paste on (?2004h), whether or not it was on
    // already. The terminal cannot see who writes; its user, which can, tells them apart by
    // this count. Never decreases.
    std::uint64_t bracketed_paste_requests() const { return m_bracketed_paste_requests; }
    Grid const& grid() const { return *m_grid; }
    Grid& grid() { return *m_grid; }
    // The main grid, whichever screen is shown.
    Grid const& main_grid() const { return m_main; }
    Cursor const& cursor() const { return m_grid->cursor; }
    // For writers of cells with attributes of their own (inline image placeholders): the pen for
    // new characters, and the cursor put exactly where it was, outside origin mode, wrap flag and all.
    void set_pen(Pen pen) { m_grid->cursor.pen = std::move(pen); }
    void set_cursor_exact(Point point, bool input_needs_wrap);
    Point cursor_point() const { return m_grid->cursor.point; }
    // The style to draw: in vi mode the vi-mode style when the options set one; otherwise the
    // program's DECSCUSR choice, else the options' default.
    CursorStyle cursor_style() const;
    std::optional<std::string> const& title() const { return m_title; }

    std::uint64_t dropped_lines() const { return m_grid->dropped_lines(); }
    AbsoluteLine absolute_line(Line line) const { return m_grid->absolute(line); }
    std::optional<Line> line_of(AbsoluteLine line) const { return m_grid->line_of(line); }
    // Puts a mark (see Row::marked) on the cursor's row of the main screen; a row of the
    // alternate screen takes none.
    void mark_cursor_row();
    // Whether the main screen's row at `line` still holds a mark: false once it was erased, and
    // for a line no longer held.
    bool line_marked(AbsoluteLine line) const;
    // With the cursor at the start of a main-screen row that continues the row above, ends the
    // row above there: for a caller that knows a newline was printed between them. Returns
    // whether it did.
    bool end_line_above_cursor();

    HyperlinkStore const& hyperlinks() const { return m_links; }

    // A running count of the cells that control functions cleared, wrote or rewrote beyond the
    // characters their own bytes print: a REP, an erase, a scroll, a reset, an image's cells. It
    // is the cost that the length of the output does not bound (nine bytes of REP write 65,535
    // cells), so the PTY reader bounds each hold of the lock by it rather than by bytes alone.
    // A cell with combining marks counts `marked_cell_work` for each mark beside itself: the
    // marks go to the row's side table, which costs some forty plain cells each. Never decreases.
    static constexpr std::uint64_t marked_cell_work = 40;
    std::uint64_t work() const { return m_work; }

    // Raises the exit event: the session behind this terminal is over.
    void exit();

    // Damage: set by every change; the renderer may repaint everything when set.
    bool is_damaged() const { return m_damaged; }
    bool is_fully_damaged() const { return m_fully_damaged; }
    void mark_fully_damaged() { m_damaged = m_fully_damaged = true; }
    void reset_damage() { m_damaged = m_fully_damaged = false; }

    // Display ---------------------------------------------------------------------------------

    std::size_t display_offset() const { return m_grid->display_offset(); }
    // Moves the view; keeps the vi cursor inside it, lets a vi-mode selection follow the vi
    // cursor and marks the grid fully changed when the offset changed.
    void scroll_display(Scroll scroll);
    // Scrolls just enough to show `point`'s line.
    void scroll_to_point(Point point);
    RenderableContent renderable_content() const;

    // History ---------------------------------------------------------------------------------

    // Clears the saved lines (ED 3 does the same); the screen stays.
    void clear_history();

    // Selection -------------------------------------------------------------------------------

    std::optional<Selection> const& selection() const { return m_selection; }
    void set_selection(std::optional<Selection> selection);
    void clear_selection() { set_selection(std::nullopt); }
    // Text of the selection; none when there is none or it is empty.
    std::optional<std::string> selection_to_string() const;
    // Text of the cells from `start` to `end` (reading order), rows joined by line breaks except
    // where a row soft-wraps, trailing blanks of each row dropped.
    std::string bounds_to_string(Point start, Point end) const;
    // Text of a block: the columns of each row, rows joined by line breaks.
    std::string block_to_string(Point start, Point end) const;

    // Vi mode ---------------------------------------------------------------------------------

    Point vi_cursor() const { return m_vi_cursor; }
    // Switches vi mode; turning it on places the vi cursor on the terminal cursor when that is
    // in view, else at the top left of the view.
    void toggle_vi_mode();
    // Applies one motion; returns whether the vi cursor moved, so that a repeated motion can stop
    // once it has nowhere left to go instead of rescanning the history each time.
    bool vi_motion(ViMotion motion);
    // Moves the vi cursor to `point` and scrolls it into view.
    void vi_goto_point(Point point);
    // Lets a vi-mode selection's moving end follow the vi cursor.
    void vi_update_selection();
    // Start and end of the semantic word at `point` (used by selection and motions).
    Point semantic_search_left(Point point) const;
    Point semantic_search_right(Point point) const;
    // First and last point of the soft-wrapped line holding `point`.
    Point line_search_left(Point point) const;
    Point line_search_right(Point point) const;
    std::optional<Point> bracket_search(Point point) const;

    // Search ----------------------------------------------------------------------------------

    // The nearest match starting at or after `origin` (Direction::Right, toward newer lines) or
    // at or before it (Left), wrapping once around the buffer. `max_lines` limits how far the
    // search runs; none = the whole buffer. An `index` set to the same pattern skips history it
    // knows holds no match and keeps what it learns for the next search; the result is the same.
    std::optional<Match> search_next(RegexSearch const& regex, Point origin, Direction direction,
        std::optional<std::size_t> max_lines = std::nullopt, SearchIndex* index = nullptr) const;
    // The same search in slices: `search_begin` says where it starts, and each `search_resume`
    // reads on within `limit` until it finds the match or reads the buffer round. Slices that
    // meet no change of the buffer between them end in what one search_next call returns.
    SearchProgress search_begin(Point origin, Direction direction, std::optional<std::size_t> max_lines = std::nullopt) const;
    SearchOutcome search_resume(RegexSearch const& regex, SearchProgress& progress, SearchLimit const& limit,
        SearchIndex* index = nullptr) const;

    // Control functions -----------------------------------------------------------------------
    // Called by the Processor for the sequences it parses, and by code that writes into the grid
    // the way output does (image placeholders). The mnemonic follows each name.

    void input(char32_t character);          // a printable character
    void input_ascii(std::string_view text); // a run of printable ASCII
    void input_run(std::u32string_view text); // a run of printable characters
    // As `input(character)` then `input(mark)` for each mark of `marks[i]`, for each i in turn: a
    // run of cells that differ only in their combining marks. A run of narrow characters that fits
    // in the row from the cursor takes one write of the row.
    void input_marked(char32_t character, std::span<std::u32string const> marks);
    void backspace();                        // BS
    void carriage_return();                  // CR
    void linefeed();                         // LF, VT, FF
    void newline();                          // NEL
    void bell();                             // BEL
    void substitute();                       // SUB
    void put_tab(std::size_t count);         // HT, CHT
    void move_backward_tabs(std::size_t count); // CBT
    void set_horizontal_tabstop();           // HTS
    void clear_tabs(TabClearMode mode);      // TBC
    void reverse_index();                    // RI
    void index();                            // IND

    void goto_point(Line line, Column column); // CUP, HVP
    void goto_line(Line line);                 // VPA
    void goto_column(Column column);           // CHA, HPA
    void move_up(std::size_t count);           // CUU
    void move_down(std::size_t count);         // CUD, VPR
    void move_forward(std::size_t count);      // CUF, HPR
    void move_backward(std::size_t count);     // CUB
    void move_up_and_cr(std::size_t count);    // CPL
    void move_down_and_cr(std::size_t count);  // CNL

    void insert_blank_cells(std::size_t count); // ICH
    void delete_chars(std::size_t count);       // DCH
    void erase_chars(std::size_t count);        // ECH
    void insert_blank_lines(std::size_t count); // IL
    void delete_lines(std::size_t count);       // DL
    void clear_line(LineClearMode mode, bool selective = false);   // EL, DECSEL
    void clear_screen(ClearMode mode, bool selective = false);     // ED, DECSED
    void scroll_up(std::size_t count);          // SU
    void scroll_down(std::size_t count);        // SD
    void repeat_last_character(std::size_t count); // REP
    // Anything but a graphic character between it and a REP leaves REP nothing to repeat.
    void forget_last_character() { m_last_character = 0; }
    void screen_alignment_test();               // DECALN

    void set_scrolling_region(std::size_t top, std::optional<std::size_t> bottom); // DECSTBM (1-based)
    void save_cursor();    // DECSC
    void restore_cursor(); // DECRC
    void set_mode(std::uint16_t mode, bool private_mode, bool enable); // SM, RM, DECSET, DECRST
    void report_mode(std::uint16_t mode, bool private_mode);           // DECRQM
    void set_keypad_application_mode(bool enable);                     // DECKPAM, DECKPNM
    void set_cursor_style(std::optional<CursorStyle> style);           // DECSCUSR
    void set_protected(bool on);                                       // DECSCA

    void select_graphic_rendition(Params const& params); // SGR
    Pen& pen() { return m_grid->cursor.pen; }

    void configure_charset(std::uint8_t slot, Charset charset); // SCS
    void set_active_charset(std::uint8_t slot);                  // SI, SO, LS2, LS3
    void single_shift(std::uint8_t slot);                        // SS2, SS3

    void set_title(std::optional<std::string> title); // OSC 0, OSC 2
    void push_title();                                // XTWINOPS 22
    void pop_title();                                 // XTWINOPS 23
    void set_hyperlink(std::optional<Hyperlink> link); // OSC 8

    void device_status(std::uint16_t kind, bool private_mode); // DSR
    void identify_terminal(char intermediate);                 // DA1, DA2, DA3
    void report_status_string(std::string_view request);       // DECRQSS
    void report_text_area_size_chars();                        // XTWINOPS 18
    void request_text_area_size_pixels();                      // XTWINOPS 14
    void request_color(std::size_t index, std::string_view terminator); // OSC 4/10/11/12 "?"
    void clipboard_store(ClipboardKind kind, std::string_view base64);  // OSC 52
    void clipboard_load(ClipboardKind kind, std::string_view terminator); // OSC 52 "?"

    void set_keyboard_mode(std::uint16_t flags, std::uint16_t how); // CSI = flags ; how u
    void push_keyboard_mode(std::uint16_t flags);                   // CSI > flags u
    void pop_keyboard_modes(std::size_t count);                     // CSI < count u
    void report_keyboard_mode();                                    // CSI ? u

    void reset_state(); // RIS
    void soft_reset();  // DECSTR

    void write_back(std::string text); // a reply to the program
    void send_event(Event event);

private:
    void swap_alt(bool save_cursor_too, bool clear_alt);
    void scroll_up_in_region(Line top, std::size_t count);
    void scroll_down_in_region(Line top, std::size_t count);
    void wrapline();
    void write_at_cursor(char32_t character, int width);
    void mark_leading_spacer(Row& row, Column column);
    Cell pen_cell(Row& row) const;
    void reset_tabs();
    void update_kitty_mode();
    void after_grid_scroll(Line top, Line bottom, std::int32_t lines);
    void clamp_vi_cursor();
    void keep_history_extras_within_budget();
    void add_row_work(std::size_t rows) { m_work += rows * columns(); }

    Options m_options;
    std::unique_ptr<EventListener> m_listener;
    Grid m_main;
    Grid m_alt;
    Grid* m_grid;
    Mode m_mode = Mode::ShowCursor | Mode::LineWrap | Mode::AlternateScroll;
    std::uint64_t m_bracketed_paste_requests { 0 };
    Line m_scroll_top { 0 };
    Line m_scroll_bottom { 0 }; // exclusive
    // Tab stops of every column the screen has had, which may be more than it has now.
    std::vector<bool> m_tabs;
    // The stops of columns wider than any the screen has had: those of the last reset or TBC 3.
    enum class TabsBeyond : std::uint8_t { EveryEight, None } m_tabs_beyond = TabsBeyond::EveryEight;
    std::optional<std::string> m_title;
    std::vector<std::optional<std::string>> m_title_stack;
    std::optional<CursorStyle> m_cursor_style;
    bool m_origin_saved = false;
    char32_t m_last_character = 0;
    std::vector<std::uint16_t> m_keyboard_modes_main;
    std::vector<std::uint16_t> m_keyboard_modes_alt;
    std::optional<Selection> m_selection;
    HyperlinkStore m_links;
    // Side-table storage of rows that entered the history since its rare data was last weighed.
    Point m_vi_cursor;
    std::uint64_t m_work = 0;
    bool m_damaged = true;
    bool m_fully_damaged = true;
};

}
