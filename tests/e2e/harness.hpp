#pragma once
// The end-to-end harness: an Xvfb server of its own, programs started on it with Mesa's software
// Vulkan, the X tools that drive them, and screenshots read back as pixels.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace e2e {

// A directory for this test program's files (screenshots, logs), made on first use.
[[nodiscard]] std::filesystem::path scratch_dir();

// Whether `name` is an executable on PATH.
[[nodiscard]] bool have_tool(std::string const& name);

// The Vulkan driver manifest of lavapipe, when installed.
[[nodiscard]] std::optional<std::filesystem::path> lavapipe_manifest();

// Polls `condition` until it holds or `timeout` passes.
bool wait_until(std::function<bool()> const& condition, std::chrono::milliseconds timeout);

// A child process with its output in files; killed (if still running) when dropped.
class Process {
public:
    Process(std::vector<std::string> const& argv, std::vector<std::string> const& env,
            std::filesystem::path const& output_prefix);
    ~Process();
    Process(Process const&) = delete;
    Process& operator=(Process const&) = delete;

    [[nodiscard]] pid_t pid() const { return m_pid; }
    // The exit status once the process ended within `timeout` (-1 for a signal), else nullopt.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    [[nodiscard]] std::string standard_output() const;
    [[nodiscard]] std::string standard_error() const;

private:
    pid_t m_pid { -1 };
    bool m_reaped { false };
    std::filesystem::path m_out;
    std::filesystem::path m_err;
};

struct ToolResult {
    int status { -1 };
    std::string output;
};

// An Xvfb server on a free display; stopped when dropped.
class Display {
public:
    Display(int width, int height);
    ~Display();
    Display(Display const&) = delete;
    Display& operator=(Display const&) = delete;

    [[nodiscard]] bool ok() const { return !m_name.empty(); }
    [[nodiscard]] std::string const& name() const { return m_name; }
    // The environment for programs on this display: the caller's with DISPLAY, the Vulkan driver
    // and `extra` ("NAME=value") set.
    [[nodiscard]] std::vector<std::string> environment(std::vector<std::string> const& extra = {}) const;
    // Runs a tool to completion (stdin from `input` when given) and returns its output.
    ToolResult run(std::vector<std::string> const& argv, std::optional<std::string> const& input = std::nullopt,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    pid_t m_pid { -1 };
    std::string m_name;
    std::filesystem::path m_dir;
};

// Decoded RGB pixels of a window.
struct Image {
    int width { 0 };
    int height { 0 };
    std::vector<std::uint8_t> rgb; // width * height * 3

    [[nodiscard]] std::uint8_t const* at(int x, int y) const { return &rgb[std::size_t(y * width + x) * 3]; }
    [[nodiscard]] Image crop(int x, int y, int w, int h) const;
};

[[nodiscard]] std::optional<Image> read_png(std::filesystem::path const&);
bool write_png(std::filesystem::path const&, Image const&);
// Takes a screenshot of `window` (an X window id) with ImageMagick's import.
[[nodiscard]] std::optional<Image> screenshot(Display const&, std::string const& window);

// The share of pixels whose channels differ by more than `channel_tolerance` (0..1).
[[nodiscard]] double differing_fraction(Image const& a, Image const& b, int channel_tolerance);

}
