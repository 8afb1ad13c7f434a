#pragma once
// The real program under the end-to-end harness: a temporary home that makes its screen steady
// and its shell plain, one run of the program in it, and the pixel reading the tests rely on in
// place of text recognition (cells compared with cells, colour marks, the cursor's box).

#include "harness.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

using Rgb = std::array<int, 3>;

// A rectangle of pixels, right and bottom exclusive.
struct Box {
    int left { 0 };
    int top { 0 };
    int right { 0 };
    int bottom { 0 };

    [[nodiscard]] int width() const { return right - left; }
    [[nodiscard]] int height() const { return bottom - top; }
    friend bool operator==(Box const&, Box const&) = default;
};

// The theme's colours the checks look for (the default dark theme).
inline constexpr Rgb background { 0x11, 0x11, 0x1b };
inline constexpr Rgb cursor_colour { 0xf5, 0xe0, 0xdc };
// A notice toast's box.
inline constexpr Rgb toast_colour { 0x28, 0x29, 0x35 };

// The settings give cells of whole pixels (a 15 px font whose advance is 0.6 em), so in a pane that
// starts on a whole pixel (the only pane of a tab) a glyph looks the same in every column and two
// cells holding one character compare equal. A pane placed by a split ratio may start between
// pixels: its glyphs are anti-aliased differently, though its cursor and backgrounds still fill
// whole cells.
inline constexpr int cell_width = 9;
inline constexpr int cell_height = 19;

// A home directory for one run: ~/.config/quorvex/config.toml (no cursor blink, the font size
// above, the drawer hidden at start so the panes fill the window), ~/.cache/quorvex/window.txt
// (an 800x480 window) and ~/.shrc for /bin/sh: the prompt "$ " that also reports the directory
// (OSC 7), `mark R G B`, which prints a bar of ten cells in that colour, and `at DIR`, which
// marks green when the shell is in DIR and red otherwise.
std::filesystem::path make_home(std::string const& name);

bool near(std::uint8_t const* pixel, Rgb colour, int tolerance);

// The bounding box of the pixels within `tolerance` of `colour` inside `region`.
std::optional<Box> find_colour(Image const&, Rgb colour, Box region, int tolerance = 8);

// How many pixels inside `region` differ from `paper` (the theme's background unless given).
int ink(Image const&, Box region, Rgb paper = background);
// How many pixel columns inside `region` hold a pixel that differs from the background.
int inked_columns(Image const&, Box region);

// The vertical extents of the text lines inside `region`: runs of pixel rows holding a pixel
// that differs from `paper`.
std::vector<std::pair<int, int>> ink_lines(Image const&, Box region, Rgb paper);

// The grid of one pane: the top-left pixel of its first cell.
struct Grid {
    int left { 0 };
    int top { 0 };

    [[nodiscard]] Box cells(int row, int column, int count = 1) const
    {
        return { left + column * cell_width, top + row * cell_height,
            left + (column + count) * cell_width, top + (row + 1) * cell_height };
    }
};

// Whether `count` cells at (row_a, column_a) look like those at (row_b, column_b), within a little
// anti-aliasing noise.
bool same_cells(Image const&, Grid, int row_a, int column_a, int row_b, int column_b, int count);

// One run of quorvex on `desktop` (X11 or Wayland) with HOME and the start directory at `home`, SHELL=/bin/sh and
// a class name of its own; killed when dropped unless it ended.
class Program {
public:
    // Whether the window is given the keyboard's focus once it appears (an X server without a
    // window manager gives it none of itself).
    enum class Focus : bool { Give, Leave };
    // `extra_environment` ("NAME=value") is added to, or replaces in, the program's environment.
    Program(Desktop const&, std::filesystem::path const& home,
        std::vector<std::string> const& extra_arguments = {},
        std::vector<std::string> const& extra_environment = {}, Focus focus = Focus::Give);

    // Empty when the window appeared; else why not.
    [[nodiscard]] std::string const& failure() const { return m_failure; }
    [[nodiscard]] std::string const& window() const { return m_window; }
    [[nodiscard]] Process& process() { return *m_process; }

    void focus() const;
    void type(std::string const& text) const;
    // `text`, then Return (a typed line feed is a key the terminal does not send as CR).
    void type_line(std::string const& text) const;
    // Key chords in xdotool's spelling, pressed one after the other ("ctrl+w", "v").
    void keys(std::vector<std::string> const& names) const;
    [[nodiscard]] std::optional<Image> screenshot() const;
    // Screenshots until one satisfies `condition`; that one, or the last taken after `timeout`.
    std::optional<Image> wait_for(std::function<bool(Image const&)> const& condition,
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    Desktop const& m_display;
    std::unique_ptr<Process> m_process;
    std::string m_window;
    std::string m_failure;
};

// Where the cursor of the focused pane is drawn as a block (a filled cell) inside `region`; none
// when `region` holds anything else in the cursor's colour.
std::optional<Box> block_cursor(Image const&, Box region);

// Whether a process runs `less` on `file` (its command line names the file).
bool pager_runs_on(std::filesystem::path const& file);

}
