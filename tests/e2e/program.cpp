/*
 * Runs the real program in a prepared home directory and judges its state from screenshots.
 * make_home must come first, because the Program constructor starts the process in that directory
 * and then looks for its window under an id unique to the run. Typing and key methods pass input
 * to the display, and wait_for keeps taking screenshots until a caller's condition holds. Such
 * conditions are built from the pixel helpers, where block_cursor combines find_colour with ink.
 * Callers check failure() before sending input, since without a window the stored id is empty.
 */
#include "program.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path make_home(std::string const& name)
{
    auto const home = scratch_dir() / name;
    // Whatever an earlier run left under this name is deleted, so each call starts from the same
    // files. Two homes needed at the same time must have different names.
    fs::remove_all(home);
    fs::create_directories(home / ".config" / "quorvex");
    fs::create_directories(home / ".cache" / "quorvex");
    std::ofstream(home / ".config" / "quorvex" / "config.toml")
        << "[cursor]\nblink = false\n"
           "[font]\nsize = 15\n"
           "[tree]\nopen_on_startup = false\n";
    std::ofstream(home / ".cache" / "quorvex" / "window.txt") << "0 0 800 480";
    // dash reads $ENV when interactive and expands parameters in PS1 at every prompt.
    std::ofstream(home / ".shrc")
        << "PS1=\"$(printf '\\033]7;file://localhost')\\${PWD}$(printf '\\007')\\$ \"\n"
           "mark() { printf '\\033[48;2;%s;%s;%sm%10s\\033[m\\n' \"$1\" \"$2\" \"$3\" ''; }\n"
           "at() { if [ \"$PWD\" = \"$1\" ]; then mark 0 200 0; else mark 200 0 0; fi; }\n";
    return home;
}

// Each channel is checked on its own and the limit is inclusive: 200 with a tolerance of 8 accepts
// 192 to 208.
bool near(std::uint8_t const* pixel, Rgb colour, int tolerance)
{
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(pixel[c]) - colour[std::size_t(c)]) > tolerance)
            return false;
    return true;
}

namespace {

    // Keeps pixel reads inside the image. A region wholly outside comes back with its edges
    // crossed, for example left 900 and right 800 on an image 800 wide, and the callers' loops
    // then run zero times.
    Box clipped(Image const& image, Box region)
    {
        return { std::max(region.left, 0), std::max(region.top, 0),
            std::min(region.right, image.width), std::min(region.bottom, image.height) };
    }

}

std::optional<Box> find_colour(Image const& image, Rgb colour, Box region, int tolerance)
{
    region = clipped(image, region);
    std::optional<Box> found;
    for (int y = region.top; y < region.bottom; ++y)
        for (int x = region.left; x < region.right; ++x) {
            if (!near(image.at(x, y), colour, tolerance))
                continue;
            // The first match starts a box of one pixel, and later ones stretch it: (5, 7) alone
            // gives 5, 7, 6, 8. Separate patches of the colour end up in one box that spans them
            // all.
            if (!found)
                found = Box { x, y, x + 1, y + 1 };
            found->left = std::min(found->left, x);
            found->top = std::min(found->top, y);
            found->right = std::max(found->right, x + 1);
            found->bottom = std::max(found->bottom, y + 1);
        }
    return found;
}

int ink(Image const& image, Box region, Rgb paper)
{
    region = clipped(image, region);
    int count = 0;
    for (int y = region.top; y < region.bottom; ++y)
        for (int x = region.left; x < region.right; ++x)
            count += !near(image.at(x, y), paper, 8);
    return count;
}

int inked_columns(Image const& image, Box region)
{
    region = clipped(image, region);
    int count = 0;
    // Each column is measured as a box one pixel wide, and the comparison adds 1 however many of
    // its pixels are inked.
    for (int x = region.left; x < region.right; ++x)
        count += ink(image, { x, region.top, x + 1, region.bottom }) > 0;
    return count;
}

// A run starts at the first inked row and grows until a blank one: rows 10 to 12 and row 20 give
// {10, 13} and {20, 21}. A blank row inside a glyph also splits it, so a lone "i" can give two
// runs.
std::vector<std::pair<int, int>> ink_lines(Image const& image, Box region, Rgb paper)
{
    std::vector<std::pair<int, int>> lines;
    bool inside = false;
    for (int y = region.top; y < region.bottom; ++y) {
        bool const inked = ink(image, { region.left, y, region.right, y + 1 }, paper) > 0;
        if (inked && !inside)
            lines.push_back({ y, y + 1 });
        else if (inked)
            lines.back().second = y + 1;
        inside = inked;
    }
    return lines;
}

bool same_cells(
    Image const& image, Grid grid, int row_a, int column_a, int row_b, int column_b, int count)
{
    auto const a = grid.cells(row_a, column_a, count);
    auto const b = grid.cells(row_b, column_b, count);
    // If clipping changes either box, part of it lies outside the image. The answer is then false,
    // so cropping never starts from a cut-off range.
    if (clipped(image, a) != a || clipped(image, b) != b)
        return false;
    auto const left = image.crop(a.left, a.top, a.width(), a.height());
    auto const right = image.crop(b.left, b.top, b.width(), b.height());
    return differing_fraction(left, right, 24) < 0.01;
}

std::optional<Box> block_cursor(Image const& image, Box region)
{
    // An unfocused pane draws its cursor hollow, in the same colour: only a filled cell counts.
    auto box = find_colour(image, cursor_colour, region);
    // The box spans every pixel of the cursor's colour in the region, so a stray one outside the
    // cell makes it too large and the result is none.
    if (!box || box->width() != cell_width || box->height() != cell_height)
        return std::nullopt;
    // A cell has 9 * 19 = 171 pixels, so up to 17 may differ, which leaves room for a character
    // drawn over the cursor. A hollow frame one pixel thick leaves 7 * 17 = 119 differing and is
    // rejected.
    if (ink(image, *box, cursor_colour) > cell_width * cell_height / 10)
        return std::nullopt;
    return box;
}

// Only a reference to the display is kept, so the display must outlive this object.
Program::Program(Desktop const& display, fs::path const& home,
    std::vector<std::string> const& extra_arguments, std::vector<std::string> const& extra_environment, Focus focus)
    : m_display(display)
{
    // Counts runs within this test process, giving "qv-e2e-run-1", then "qv-e2e-run-2". A window
    // left by one run is therefore not mistaken for the next one's.
    static int runs = 0;
    auto const id = "qv-e2e-run-" + std::to_string(++runs);
    std::vector<std::string> argv { QV_PROGRAM_PATH, "--app-id=" + id, home.string() };
    argv.insert(argv.end(), extra_arguments.begin(), extra_arguments.end());
    m_process = std::make_unique<Process>(argv,
        display.environment([&] {
            std::vector<std::string> env { "HOME=" + home.string(), "SHELL=/bin/sh",
                "ENV=" + (home / ".shrc").string(), "PWD=" + home.string(),
                // The update poller asks a closed loopback port, never the network.
                "QUORVEX_MANIFEST_URL=http://127.0.0.1:9/releases/stable.json" };
            env.insert(env.end(), extra_environment.begin(), extra_environment.end());
            return env;
        }()),
        scratch_dir() / id);
    // Windows are searched for by their class name or app id.
    m_window = display.find_window(id, 20s);
    // The message includes the program's error output, which may tell why it ended early.
    // Returning here also avoids giving focus to an empty window id.
    if (m_window.empty()) {
        m_failure = "the window did not appear: " + m_process->standard_error();
        return;
    }
    if (focus == Focus::Give)
        display.focus(m_window);
}

void Program::focus() const { m_display.focus(m_window); }

void Program::type(std::string const& text) const { m_display.type(text); }

void Program::type_line(std::string const& text) const
{
    type(text);
    keys({ "Return" });
}

void Program::keys(std::vector<std::string> const& names) const { m_display.keys(names); }

std::optional<Image> Program::screenshot() const { return m_display.screenshot(m_window); }

// The last screenshot is returned whether or not the condition held, so callers must test the
// image again to tell success from a timeout. The result is empty when the last screenshot could
// not be taken.
std::optional<Image> Program::wait_for(
    std::function<bool(Image const&)> const& condition, std::chrono::milliseconds timeout) const
{
    std::optional<Image> shot;
    wait_until(
        [&] {
            shot = screenshot();
            return shot && condition(*shot);
        },
        timeout);
    return shot;
}


bool pager_runs_on(fs::path const& file)
{
    std::error_code error;
    for (auto const& entry : fs::directory_iterator("/proc", error)) {
        auto const cmdline = file_text(entry.path() / "cmdline");
        // Arguments in cmdline end with a zero byte. Including it in the prefix demands that the
        // first argument is exactly "less", so "lesskey" does not match.
        if (cmdline.starts_with(std::string("less") + '\0') && cmdline.find(file.string()) != std::string::npos)
            return true;
    }
    return false;
}

}
