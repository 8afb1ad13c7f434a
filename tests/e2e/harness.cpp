/*
 * Starts programs and drives a window with external tools, on a private X server or a headless
 * sway, for tests that judge by screenshots. Everything goes through spawn(): Process for programs
 * that live on, Desktop::run for short tools, which take their environment from the desktop they
 * run on. A desktop's find_window yields the handle that its other calls take, and its pictures
 * travel through a file to read_png. Logs and pictures land in scratch_dir(), one directory per
 * test process. A Display or Compositor that could not start leaves its display name or socket
 * empty.
 */
#include "harness.hpp"

#include <gtest/gtest.h>
#include <spng.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, the same as an empty file, so a caller
// cannot tell the two apart; read_png takes both as "no picture".
std::string file_text(fs::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream buffer;
    buffer << file.rdbuf();
    return buffer.str();
}

namespace {

// The array execve wants, closed by a null pointer. The pointers lead into `strings` itself, which
// must therefore outlive the result and stay unchanged while it is in use.
std::vector<char*> c_strings(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

std::vector<std::string> merged_environment(std::vector<std::string> entries)
{
    // Later entries replace earlier ones of the same name.
    std::vector<std::string> env;
    for (auto const& entry : entries) {
        // The name keeps its "=", so "PATH=/bin" is compared as "PATH=" and does not replace
        // "PATH2=x". For an entry without "=", npos + 1 wraps to 0 and the name is empty.
        auto name = std::string_view(entry).substr(0, entry.find('=') + 1);
        std::erase_if(env, [&](std::string const& e) { return std::string_view(e).substr(0, e.find('=') + 1) == name; });
        env.push_back(entry);
    }
    return env;
}

// The executable `name` stands for: itself when it holds a slash, else the first on PATH.
std::optional<std::string> executable_path(std::string const& name)
{
    if (name.find('/') != std::string::npos) return name;
    // This is the PATH of the calling process, not one given in the `env` of spawn(): that one
    // matters only to the started program.
    char const* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (true) {
        auto colon = dirs.find(':');
        auto dir = dirs.substr(0, colon);
        // An empty PATH element stands for the current directory, as in a shell.
        auto candidate = (fs::path(std::string(dir.empty() ? "." : dir)) / name).string();
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        dirs.remove_prefix(colon + 1);
    }
}

}

// Returns the child's pid, or -1 if the program was not found, could not be forked, or failed
// before or at its exec. It blocks until the exec has been decided, so a pid returned here belongs
// to a program that really started. The caller has to reap it.
pid_t spawn(std::vector<std::string> const& argv, std::vector<std::string> const& env,
            std::vector<Redirect> const& redirects, std::vector<int> const& close_in_child)
{
    if (argv.empty()) return -1;
    auto const program = executable_path(argv[0]);
    if (!program) return -1;
    // Everything the child needs is made here: between fork and exec it may only make system
    // calls, as another thread of this process may hold a lock it would wait for forever.
    auto args = argv;
    // execve takes pointers to non-const characters, hence the copies; neither vector may change
    // once c_strings has pointed into it.
    auto envs = env;
    auto c_args = c_strings(args);
    auto c_env = c_strings(envs);
    // Closed on a successful exec; else it carries the child's errno.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    // Taken before the fork, so that the child can compare it with its parent at that moment and
    // notice if the parent has died since.
    pid_t const parent = getpid();
    pid_t const pid = fork();
    if (pid == 0) {
        auto fail = [&] {
            int const error = errno;
            (void)!write(report[1], &error, sizeof error);
            // Unlike exit, _exit runs no static destructors in the forked copy; the one in
            // scratch_dir() could otherwise remove the directory the parent is still using.
            _exit(127);
        };
        // A test program that crashes, or is killed at its time limit, runs no destructor: the
        // kernel ends the child instead. A parent gone before the request leaves no one to
        // tell; SIGTERM lets a server remove its socket and lock file.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) fail();
        if (getppid() != parent) _exit(127);
        // A signal mask survives exec. Were SIGTERM blocked in the calling thread, the program
        // would inherit that and not react when asked to stop.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int fd : close_in_child) close(fd);
        for (auto const& r : redirects) {
            // Opened without O_CLOEXEC, as the descriptor has to survive the exec. The mode counts
            // only where the flags hold O_CREAT. Redirects are applied in order, so a later one
            // can rely on a file an earlier one created.
            int const fd = open(r.path.c_str(), r.flags, 0600);
            if (fd < 0) fail();
            // open returns the lowest free number, which is already the wanted one if that
            // descriptor was closed. dup2 would then do nothing and the close would lose the file.
            if (fd != r.fd) {
                if (dup2(fd, r.fd) < 0) fail();
                close(fd);
            }
        }
        execve(program->c_str(), c_args.data(), c_env.data());
        fail();
    }
    // The parent must give up its own write end, or the read below would never see the end of the
    // pipe after a successful exec.
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        return -1;
    }
    // Reading 0 bytes means the exec closed the pipe and the program runs; any bytes are the errno
    // of a failed step. A signal that interrupts the read is no answer, so it is repeated.
    int error = 0;
    ssize_t got;
    do got = read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got > 0) {
        // The failed child is on its way to _exit, so this wait is short, and it leaves no zombie
        // behind.
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

fs::path scratch_dir()
{
    // The pid in the name, as in "qv-e2e-4321", keeps test programs that run at the same time
    // apart.
    static fs::path const dir = fs::temp_directory_path() / ("qv-e2e-" + std::to_string(getpid()));
    // A run that passed leaves nothing behind; a failed one keeps its logs and screenshots to read.
    static struct Sweep {
        // Static locals are destroyed in the reverse order of their construction, so `dir`,
        // constructed first, is still valid here. Their order must stay as it is.
        ~Sweep()
        {
            if (!::testing::UnitTest::GetInstance()->Passed()) return;
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } const sweep;
    // Made again after a suite's tear-down removed it, for the suites that follow.
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

namespace {

// Polls the child every 10 ms. No value means it still runs at the deadline; a value means there
// is nothing left to wait for, and the pid must not be signalled again, since the kernel may reuse
// it. The child is asked before the clock, so a timeout of 0 is a single check.
std::optional<int> wait_for_pid(pid_t pid, std::chrono::milliseconds timeout)
{
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        // A program that ends with exit(3) gives 3; one ended by a signal has no exit code and
        // gives -1.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}

bool have_tool(std::string const& name)
{
    char const* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        auto colon = dirs.find(':');
        fs::path candidate = fs::path(std::string(dirs.substr(0, colon))) / name;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return false;
}

// The first driver manifest whose name starts with "lvp_icd", in the order of the directories.
// With an error code, a directory that does not exist simply iterates over nothing instead of
// throwing.
std::optional<fs::path> lavapipe_manifest()
{
    for (char const* dir : { "/usr/share/vulkan/icd.d", "/etc/vulkan/icd.d", "/usr/local/share/vulkan/icd.d" }) {
        std::error_code ec;
        for (auto const& entry : fs::directory_iterator(dir, ec))
            if (entry.path().filename().string().starts_with("lvp_icd")) return entry.path();
    }
    return std::nullopt;
}

// Names the first requirement that is missing, as a sentence; an empty string means that all are
// there.
std::string missing_on_xvfb(std::initializer_list<char const*> tools)
{
    for (char const* tool : { "Xvfb", "xdotool", "import" })
        if (!have_tool(tool))
            return std::string(tool) + " is not installed";
    for (char const* tool : tools)
        if (!have_tool(tool))
            return std::string(tool) + " is not installed";
    if (!lavapipe_manifest())
        return "Mesa's lavapipe Vulkan driver is not installed";
    return {};
}

// The condition is tested before the clock, so it runs at least once even with a timeout of 0, and
// once more after the last sleep. The time limit does not interrupt a condition that is itself
// slow.
bool wait_until(std::function<bool()> const& condition, std::chrono::milliseconds timeout)
{
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Input comes from /dev/null, so a program that reads it sees the end at once. Output goes to
// files rather than pipes: nobody has to drain them while the program runs, and they can be read
// at any time. A failed start leaves -1 in m_pid.
Process::Process(std::vector<std::string> const& argv, std::vector<std::string> const& env,
                 fs::path const& output_prefix)
    : m_out(output_prefix.string() + ".out")
    , m_err(output_prefix.string() + ".err")
{
    m_pid = spawn(argv, env,
                  { { 0, "/dev/null", O_RDONLY }, { 1, m_out.string(), O_WRONLY | O_CREAT | O_TRUNC },
                    { 2, m_err.string(), O_WRONLY | O_CREAT | O_TRUNC } });
}

// Asks the program to end, gives it two seconds, then kills it; the last waitpid can block because
// SIGKILL cannot be ignored.
Process::~Process()
{
    if (m_pid > 0 && !m_reaped) {
        kill(m_pid, SIGTERM);
        if (!wait_for_pid(m_pid, std::chrono::seconds(2))) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
}

// The exit code is handed out once: a later call returns -1, as does one for a program that never
// started. No value means it is still running.
std::optional<int> Process::wait(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0 || m_reaped) return -1;
    auto status = wait_for_pid(m_pid, timeout);
    // Keeps the destructor from signalling a pid that may belong to another process by now.
    if (status) m_reaped = true;
    return status;
}

std::string Process::standard_output() const { return file_text(m_out); }
std::string Process::standard_error() const { return file_text(m_err); }

// Blocks until the server has reported its display number, at most about ten seconds. If it does
// not, m_name is left unset.
Display::Display(int width, int height, std::vector<std::string> const& server_arguments)
{
    m_dir = scratch_dir();
    int fds[2];
    // A plain pipe without O_CLOEXEC: the server must inherit the write end under the very number
    // given to it on its command line.
    if (pipe(fds) != 0) return;
    // -displayfd: the server picks a free display and writes its number to the pipe when ready.
    std::vector<std::string> args { "Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                    std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten",
                                    "tcp", "-noreset" };
    args.insert(args.end(), server_arguments.begin(), server_arguments.end());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    m_pid = spawn(args, env, { { 2, (m_dir / "xvfb.log").string(), O_WRONLY | O_CREAT | O_TRUNC } }, { fds[0] });
    // With this copy closed, a server that dies early ends the pipe, and the loop below stops at
    // once instead of waiting out its ten seconds.
    close(fds[1]);
    if (m_pid < 0) {
        close(fds[0]);
        return;
    }
    std::string number;
    pollfd p { fds[0], POLLIN, 0 };
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // Waiting in slices of 100 ms brings the loop back to its deadline check even when nothing
        // arrives.
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[16];
        auto n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, std::size_t(n));
        // The number may come in pieces; the newline marks its end.
        if (number.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    // "99\n" becomes ":99".
    if (!number.empty()) m_name = ":" + number;
}

Display::~Display()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        if (!wait_for_pid(m_pid, std::chrono::seconds(3))) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
}

std::vector<std::string> Display::environment(std::vector<std::string> const& extra) const
{
    // Later entries replace earlier ones of the same name: the caller's, then ours, then `extra`.
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) entries.emplace_back(*e);
    entries.push_back("DISPLAY=" + m_name);
    entries.push_back("WAYLAND_DISPLAY=");
    // Older Vulkan loaders know only the first name, newer ones prefer the second. Naming one
    // manifest limits the loader to the software driver, whatever hardware the machine has.
    if (auto manifest = lavapipe_manifest()) {
        entries.push_back("VK_ICD_FILENAMES=" + manifest->string());
        entries.push_back("VK_DRIVER_FILES=" + manifest->string());
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    return merged_environment(std::move(entries));
}

// Runs a tool to its end and returns its exit status and standard output. One that outlasts
// `timeout` is killed and reported as -1, with whatever it had written until then; its error
// output is dropped.
ToolResult Desktop::run(std::vector<std::string> const& argv, std::optional<std::string> const& input,
                        std::chrono::milliseconds timeout) const
{
    // Shared by all desktops of the process, as two of them can have the same m_dir.
    static int counter = 0;
    auto prefix = m_dir / ("tool-" + std::to_string(++counter));
    auto in_path = prefix.string() + ".in";
    // The temporary stream is closed at the end of this statement, so the input is complete on
    // disk before the tool opens it.
    if (input) std::ofstream(in_path, std::ios::binary) << *input;
    auto out_path = prefix.string() + ".out";
    ToolResult result;
    pid_t const pid = spawn(argv, environment(),
                            { { 0, input ? in_path : "/dev/null", O_RDONLY },
                              { 1, out_path, O_WRONLY | O_CREAT | O_TRUNC }, { 2, "/dev/null", O_WRONLY } });
    if (pid > 0) {
        auto status = wait_for_pid(pid, timeout);
        if (!status) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        result.status = status.value_or(-1);
    }
    result.output = file_text(out_path);
    std::error_code ec;
    fs::remove(out_path, ec);
    fs::remove(in_path, ec);
    return result;
}

// The rectangle must lie inside the image, as nothing is clipped here. Rows are copied one at a
// time at 3 bytes a pixel: in a crop 10 pixels wide, row 2 starts at byte 60.
Image Image::crop(int x, int y, int w, int h) const
{
    Image out;
    out.width = w;
    out.height = h;
    out.rgb.resize(std::size_t(w * h) * 3);
    for (int row = 0; row < h; ++row)
        std::memcpy(&out.rgb[std::size_t(row * w) * 3], at(x, y + row), std::size_t(w) * 3);
    return out;
}

std::optional<Image> read_png(fs::path const& path)
{
    // spng reads from this buffer without copying it, so it has to live until the image is
    // decoded.
    auto data = file_text(path);
    if (data.empty()) return std::nullopt;
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, data.data(), data.size());
    spng_ihdr header;
    std::size_t size = 0;
    Image image;
    // The decoder converts to 8-bit RGB whatever the file holds, so the size is width * height *
    // 3: 1152000 bytes for 800x480.
    bool ok = spng_get_ihdr(ctx, &header) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size) == 0;
    if (ok) {
        image.width = int(header.width);
        image.height = int(header.height);
        image.rgb.resize(size);
        ok = spng_decode_image(ctx, image.rgb.data(), size, SPNG_FMT_RGB8, 0) == 0;
    }
    spng_ctx_free(ctx);
    if (!ok) return std::nullopt;
    return image;
}

bool write_png(fs::path const& path, Image const& image)
{
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr header {};
    header.width = std::uint32_t(image.width);
    header.height = std::uint32_t(image.height);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx, &header);
    // SPNG_FMT_PNG says that the pixels are already laid out as the header describes;
    // SPNG_ENCODE_FINALIZE writes the closing chunk, without which the file would be incomplete.
    bool ok = spng_encode_image(ctx, image.rgb.data(), image.rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0;
    std::size_t length = 0;
    int error = 0;
    // The encoder hands over the buffer, which has to be freed here and not by spng_ctx_free.
    void* buffer = ok ? spng_get_png_buffer(ctx, &length, &error) : nullptr;
    if (buffer) {
        std::ofstream(path, std::ios::binary).write(static_cast<char const*>(buffer), std::streamsize(length));
        std::free(buffer);
    }
    spng_ctx_free(ctx);
    return buffer != nullptr;
}

// Returns text for an assertion's message. Streamed into a gtest assertion, the call is evaluated
// only if that assertion fails, so passing checks write no picture. A file of the same name is
// overwritten.
std::string keep_screenshot(Image const& shot, std::string const& name)
{
    auto path = fs::current_path() / ("e2e-" + name + ".png");
    write_png(path, shot);
    return "screenshot: " + path.string();
}

std::optional<Image> screenshot(Desktop const& desktop, std::string const& window)
{
    return desktop.screenshot(window);
}

namespace {

// Runs `argv` (a screenshot tool writing `path`) and reads the picture.
std::optional<Image> shoot(Desktop const& desktop, std::vector<std::string> argv, fs::path const& path)
{
    auto result = desktop.run(argv);
    if (result.status != 0) return std::nullopt;
    auto image = read_png(path);
    std::error_code ec;
    // Tests may take many shots while they wait for a change; removing each keeps the directory
    // small.
    fs::remove(path, ec);
    return image;
}

fs::path next_shot_path()
{
    static int counter = 0;
    return scratch_dir() / ("shot-" + std::to_string(++counter) + ".png");
}


}

// xdotool would wait without end, so `timeout` is the real limit: run() then kills it and the
// result is an empty string. If several windows match, the first id printed is taken.
std::string Display::find_window(std::string const& app_id, std::chrono::milliseconds timeout) const
{
    // --sync waits until a window of that class is mapped.
    auto found = run({ "xdotool", "search", "--sync", "--classname", app_id }, std::nullopt, timeout);
    std::string window;
    std::istringstream(found.output) >> window;
    return window;
}

void Display::focus(std::string const& window) const { run({ "xdotool", "windowfocus", "--sync", window }); }

void Display::type(std::string const& text) const
{
    // At 15 ms a key, 1000 characters take at least 15 seconds, hence a limit of its own; a text
    // that exceeds it is cut off when the tool is killed.
    run({ "xdotool", "type", "--delay", "15", text }, std::nullopt, std::chrono::seconds(30));
}

void Display::keys(std::vector<std::string> const& chords) const
{
    std::vector<std::string> argv { "xdotool", "key", "--delay", "60" };
    argv.insert(argv.end(), chords.begin(), chords.end());
    run(argv);
}

std::optional<Image> Display::screenshot(std::string const& window) const
{
    auto path = next_shot_path();
    // "png24:" makes import write plain RGB, with neither a palette nor an alpha channel.
    return shoot(*this, { "import", "-window", window, "-depth", "8", "png24:" + path.string() }, path);
}

void Display::close_window(std::string const& window) const { run({ "xdotool", "windowclose", window }); }

std::string Compositor::missing_requirement()
{
    for (char const* tool : { "sway", "swaymsg", "wtype", "grim", "wl-copy", "wl-paste" })
        if (!have_tool(tool)) return std::string(tool) + " is not installed";
    if (getuid() == 0 && !have_tool("setpriv")) return "setpriv is not installed (sway refuses to run as root)";
    return {};
}

// Starts sway without hardware and waits for its sockets, then for a lasting keyboard. A step that
// fails leaves m_socket empty or clears it, which marks the compositor as unusable.
Compositor::Compositor(int width, int height)
{
    static int instances = 0;
    m_dir = scratch_dir() / ("sway-" + std::to_string(++instances));
    m_runtime = m_dir / "runtime";
    fs::create_directories(m_runtime);
    ::chmod(m_dir.c_str(), 0755);
    ::chmod(scratch_dir().c_str(), 0755);
    // Started by root, sway runs as user 65534. It must still reach its config, hence the open
    // modes on the directories above and on the config file below.
    bool const root = getuid() == 0;
    // Wayland wants the runtime directory private to its user.
    if (root && ::chown(m_runtime.c_str(), 65534, 65534) != 0) return;
    ::chmod(m_runtime.c_str(), 0700);
    auto const config = m_dir / "config";
    // Without borders a window gets the whole output, which lets screenshot() capture the output
    // instead of a window.
    std::ofstream(config) << "output * resolution " << width << "x" << height << " position 0 0\n"
                          << "default_border none\ndefault_floating_border none\n"
                          << "xwayland disable\nfocus_follows_mouse no\n";
    ::chmod(config.c_str(), 0644);

    std::vector<std::string> args;
    // Changing its user clears the signal it asked for on this program's death: it asks again.
    if (root) args = { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--pdeathsig", "TERM", "--" };
    // setpriv replaces itself with sway, so m_pid is sway's own pid in both cases.
    args.insert(args.end(), { "sway", "-c", config.string() });
    // Built from nothing rather than from this process's environment, so that no setting of the
    // surrounding desktop reaches sway. Rendering is done in software by pixman.
    std::vector<std::string> env { "PATH=/usr/bin:/bin", "HOME=" + m_dir.string(),
                                   "XDG_RUNTIME_DIR=" + m_runtime.string(), "WLR_BACKENDS=headless",
                                   "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman", "WLR_HEADLESS_OUTPUTS=1" };
    auto const log = (m_dir / "sway.log").string();
    m_pid = spawn(args, env,
                  { { 0, "/dev/null", O_RDONLY }, { 1, log, O_WRONLY | O_CREAT | O_TRUNC }, { 2, log, O_WRONLY | O_APPEND } });
    if (m_pid < 0) return;
    // Ready once both its sockets exist: the display's and the IPC's that swaymsg talks to.
    wait_until(
        [&] {
            std::error_code ec;
            for (auto const& entry : fs::directory_iterator(m_runtime, ec)) {
                auto name = entry.path().filename().string();
                // Beside the socket "wayland-1" lies "wayland-1.lock", which has the same prefix
                // but is not the socket.
                if (name.starts_with("wayland-") && !name.ends_with(".lock")) m_socket = name;
                if (name.starts_with("sway-ipc.")) m_ipc = entry.path().string();
            }
            return (!m_socket.empty() && !m_ipc.empty()) || waitpid(m_pid, nullptr, WNOHANG) != 0;
        },
        std::chrono::seconds(10));
    // Without the IPC socket no swaymsg call could work, so this counts as a failed start even if
    // the display socket exists.
    if (m_ipc.empty()) {
        m_socket.clear();
        return;
    }
    // Each typing tool brings a keyboard of its own and takes it away when it ends. Were that the
    // only keyboard, the seat would lose the keyboard between two tools and gain it again when the
    // next one starts; a client can only ask for a new wl_keyboard once it has read that, and the
    // keys the tool sends before the request arrives go to no one (on a loaded machine, whole
    // words). A keyboard held for the compositor's life keeps every client's first wl_keyboard
    // alive, so the keys of each tool reach it in order, after the tool's keymap. (An hour: longer
    // than any test program runs.)
    m_keyboard = std::make_unique<Process>(
        std::vector<std::string> { "wtype", "-s", "3600000" }, environment(), m_dir / "keyboard");
    // Clients started from now on find the keyboard in the seat when they bind it.
    bool const held = wait_until(
        [&] {
            // swaymsg needs the sockets found above, through environment(). The second test ends
            // the wait early if the keyboard tool has already exited.
            return run({ "swaymsg", "-t", "get_inputs" }).output.find("\"type\": \"keyboard\"") != std::string::npos
                || m_keyboard->wait(std::chrono::milliseconds(0));
        },
        std::chrono::seconds(10));
    // Once the tool has been reaped, wait() returns -1, which is still a value, so an exit noticed
    // in the loop above is noticed here as well.
    if (!held || m_keyboard->wait(std::chrono::milliseconds(0))) m_socket.clear();
}

// The keyboard goes first, while its compositor still runs; the directory goes last, as it holds
// sway's sockets and the logs of both.
Compositor::~Compositor()
{
    m_keyboard.reset();
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        if (!wait_for_pid(m_pid, std::chrono::seconds(3))) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    std::error_code ec;
    fs::remove_all(m_dir, ec);
}

std::vector<std::string> Compositor::environment(std::vector<std::string> const& extra) const
{
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) entries.emplace_back(*e);
    // The socket is a bare name, which clients look up in XDG_RUNTIME_DIR, so the two entries
    // belong together.
    entries.push_back("WAYLAND_DISPLAY=" + m_socket);
    entries.push_back("XDG_RUNTIME_DIR=" + m_runtime.string());
    entries.push_back("SWAYSOCK=" + m_ipc);
    // Nothing falls back to an X server by accident.
    entries.push_back("DISPLAY=");
    if (auto manifest = lavapipe_manifest()) {
        entries.push_back("VK_ICD_FILENAMES=" + manifest->string());
        entries.push_back("VK_DRIVER_FILES=" + manifest->string());
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    return merged_environment(std::move(entries));
}

// Searches the text of sway's window tree until the window appears. The handle returned is the
// app_id itself, from which the other methods build their criteria, so windows that share an
// app_id cannot be told apart.
std::string Compositor::find_window(std::string const& app_id, std::chrono::milliseconds timeout) const
{
    // The closing quote makes the match exact: looking for "term" does not find "terminal". The
    // space after the colon has to match the way swaymsg prints its JSON.
    std::string const wanted = "\"app_id\": \"" + app_id + "\"";
    bool found = wait_until(
        [&] {
            auto tree = run({ "swaymsg", "-t", "get_tree" });
            return tree.output.find(wanted) != std::string::npos;
        },
        timeout);
    return found ? app_id : std::string();
}

void Compositor::focus(std::string const& window) const
{
    // sway takes the value as a regular expression; the anchors keep it from matching a longer
    // app_id.
    run({ "swaymsg", "[app_id=\"^" + window + "$\"]", "focus" });
}

void Compositor::type(std::string const& text) const
{
    // After "--" a text that starts with a dash is typed and not read as an option.
    std::vector<std::string> argv { "wtype", "-d", "15", "--", text };
    run(argv, std::nullopt, std::chrono::seconds(30));
}

// wtype has no chords of its own, so each is spelled out as presses and releases. "ctrl+shift+t"
// becomes -M ctrl -M shift -k t -m shift -m ctrl, followed by a pause. All chords go to one wtype
// process, in order.
void Compositor::keys(std::vector<std::string> const& chords) const
{
    std::vector<std::string> argv { "wtype" };
    for (auto const& chord : chords) {
        std::vector<std::string> parts;
        std::string_view rest = chord;
        while (!rest.empty()) {
            auto plus = rest.find('+');
            parts.emplace_back(rest.substr(0, plus));
            rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
        }
        // The last part is the key; those before it are modifiers to hold.
        std::vector<std::string> modifiers(parts.begin(), parts.end() - 1);
        for (auto& m : modifiers)
            if (m == "super") m = "logo";
        for (auto const& m : modifiers) argv.insert(argv.end(), { "-M", m });
        argv.insert(argv.end(), { "-k", parts.back() });
        // Released in the reverse order, as fingers would; a modifier left down would alter the
        // next chord.
        for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) argv.insert(argv.end(), { "-m", *m });
        // The same 60 ms between chords that Display::keys asks of xdotool.
        argv.insert(argv.end(), { "-s", "60" });
    }
    run(argv);
}

std::optional<Image> Compositor::screenshot(std::string const&) const
{
    // The window fills the only output.
    auto path = next_shot_path();
    return shoot(*this, { "grim", path.string() }, path);
}

void Compositor::close_window(std::string const& window) const
{
    // In sway "kill" asks the client to close its window; it sends the process no signal, so the
    // program can still react.
    run({ "swaymsg", "[app_id=\"^" + window + "$\"]", "kill" });
}

// The share of pixels in which at least one channel differs by more than the tolerance. With a
// tolerance of 6, 250 against 244 counts as equal and 250 against 243 does not. 250 such pixels in
// a 100x50 image give 0.05; images of different sizes count as wholly different.
double differing_fraction(Image const& a, Image const& b, int channel_tolerance)
{
    if (a.width != b.width || a.height != b.height) return 1.0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < a.rgb.size(); i += 3) {
        for (int c = 0; c < 3; ++c) {
            if (std::abs(int(a.rgb[i + std::size_t(c)]) - int(b.rgb[i + std::size_t(c)])) > channel_tolerance) {
                ++differing;
                // A pixel counts once, however many of its channels differ.
                break;
            }
        }
    }
    return double(differing) / double(a.rgb.size() / 3);
}

}
