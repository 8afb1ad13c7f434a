#pragma once
// The end-to-end harness: an Xvfb server of its own, programs started on it with Mesa's software
// Vulkan, the X tools that drive them, and screenshots read back as pixels.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace e2e {

// A directory for this test program's files (screenshots, logs), made on first use.
[[nodiscard]] std::filesystem::path scratch_dir();
// The bytes of a file; empty when it cannot be read.
[[nodiscard]] std::string file_text(std::filesystem::path const&);

// Whether `name` is an executable on PATH.
[[nodiscard]] bool have_tool(std::string const& name);

// The Vulkan driver manifest of lavapipe, when installed.
[[nodiscard]] std::optional<std::filesystem::path> lavapipe_manifest();

// Why a scenario on Xvfb cannot run here: the first missing tool (Xvfb, xdotool, import, then
// `tools`) or lavapipe; empty when everything is installed.
[[nodiscard]] std::string missing_on_xvfb(std::initializer_list<char const*> tools = {});

// Polls `condition` until it holds or `timeout` passes.
bool wait_until(std::function<bool()> const& condition, std::chrono::milliseconds timeout);

// A descriptor of a child opened before it starts: `path` with open(2)'s `flags` (files made 0600).
struct Redirect {
    int fd;
    std::string path;
    int flags;
};

// Starts `argv` (its first word looked up on PATH) with the environment `env`, `redirects` opened
// and `close_in_child` closed; its pid, or -1 when it could not be started. The child gets SIGTERM
// when the thread that started it ends, with the test program (a crash, a kill at its time limit)
// or before: a display server, compositor or program started for a test never outlives it. Start
// children from a thread that lives as long as they are needed (the main thread).
[[nodiscard]] pid_t spawn(std::vector<std::string> const& argv, std::vector<std::string> const& env,
                          std::vector<Redirect> const& redirects, std::vector<int> const& close_in_child = {});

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

struct Image;

// A desktop the programs under test run on, with the tools that drive them as a user would.
// Windows are named by the desktop's own handles (an X window id, a Wayland app id).
class Desktop {
public:
    virtual ~Desktop() = default;

    [[nodiscard]] virtual bool ok() const = 0;
    // The environment for programs on this desktop: the caller's with the desktop's variables, the
    // Vulkan driver and `extra` ("NAME=value") set.
    [[nodiscard]] virtual std::vector<std::string> environment(std::vector<std::string> const& extra = {}) const = 0;
    // Runs a tool to completion (stdin from `input` when given) and returns its output.
    ToolResult run(std::vector<std::string> const& argv, std::optional<std::string> const& input = std::nullopt,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // The window of the program started with `app_id`, once it is shown; empty after `timeout`.
    [[nodiscard]] virtual std::string find_window(std::string const& app_id, std::chrono::milliseconds timeout) const = 0;
    virtual void focus(std::string const& window) const = 0;
    virtual void type(std::string const& text) const = 0;
    // Key chords in xdotool's spelling ("ctrl+w", "Return"), pressed one after the other.
    virtual void keys(std::vector<std::string> const& chords) const = 0;
    [[nodiscard]] virtual std::optional<Image> screenshot(std::string const& window) const = 0;
    // Asks the window to close, as its close button would.
    virtual void close_window(std::string const& window) const = 0;

protected:
    std::filesystem::path m_dir;
};

// An Xvfb server on a free display; stopped when dropped.
class Display final : public Desktop {
public:
    // `server_arguments` go to Xvfb as well (e.g. "-extension", "MIT-SHM" to leave one out).
    Display(int width, int height, std::vector<std::string> const& server_arguments = {});
    ~Display() override;
    Display(Display const&) = delete;
    Display& operator=(Display const&) = delete;

    [[nodiscard]] bool ok() const override { return !m_name.empty(); }
    [[nodiscard]] std::string const& name() const { return m_name; }
    [[nodiscard]] pid_t pid() const { return m_pid; }
    [[nodiscard]] std::vector<std::string> environment(std::vector<std::string> const& extra = {}) const override;

    std::string find_window(std::string const& app_id, std::chrono::milliseconds timeout) const override;
    void focus(std::string const& window) const override;
    void type(std::string const& text) const override;
    void keys(std::vector<std::string> const& chords) const override;
    std::optional<Image> screenshot(std::string const& window) const override;
    void close_window(std::string const& window) const override;

private:
    pid_t m_pid { -1 };
    std::string m_name;
};

// A headless sway of its own (wlroots' headless back end, the pixman renderer, no input devices
// but a virtual keyboard held for its whole life) with one output of `width` x `height`, where a
// program's only window fills the output. sway refuses to run as root: under root it runs as the
// unprivileged user "nobody", in a runtime directory of its own that root's programs reach too.
// Stopped when dropped.
class Compositor final : public Desktop {
public:
    Compositor(int width, int height);
    ~Compositor() override;
    Compositor(Compositor const&) = delete;
    Compositor& operator=(Compositor const&) = delete;

    // What is missing for running it here (a tool), or empty.
    [[nodiscard]] static std::string missing_requirement();

    [[nodiscard]] bool ok() const override { return !m_socket.empty(); }
    [[nodiscard]] std::string const& socket() const { return m_socket; }
    [[nodiscard]] std::filesystem::path const& runtime_dir() const { return m_runtime; }
    [[nodiscard]] std::vector<std::string> environment(std::vector<std::string> const& extra = {}) const override;

    std::string find_window(std::string const& app_id, std::chrono::milliseconds timeout) const override;
    void focus(std::string const& window) const override;
    void type(std::string const& text) const override;
    void keys(std::vector<std::string> const& chords) const override;
    std::optional<Image> screenshot(std::string const& window) const override;
    void close_window(std::string const& window) const override;

private:
    pid_t m_pid { -1 };
    std::filesystem::path m_runtime;
    std::string m_socket;
    std::string m_ipc;
    std::unique_ptr<Process> m_keyboard;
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
// Keeps a screenshot that a failed check is about, beside the test program as e2e-NAME.png, and
// says where. For failure messages, which gtest builds only when a check fails.
[[nodiscard]] std::string keep_screenshot(Image const&, std::string const& name);
// Takes a screenshot of `window` (an X window id, a Wayland app id).
[[nodiscard]] std::optional<Image> screenshot(Desktop const&, std::string const& window);

// The share of pixels whose channels differ by more than `channel_tolerance` (0..1).
[[nodiscard]] double differing_fraction(Image const& a, Image const& b, int channel_tolerance);

}
