#include "app/picture_preview.hpp"

#include "app/editor_command.hpp"
#include "sys/file.hpp"
#include "sys/image.hpp"
#include "sys/process.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <signal.h>
#include <span>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorvex::app {

namespace {

constexpr std::uint32_t max_side = 10000;
constexpr std::uint64_t max_pixels = 64'000'000;
// Every header the probe needs lies well inside this (a JPEG's size follows its metadata
// segments, which hold at most 64 KiB each); the rest of the file is read only for a picture.
constexpr std::size_t header_read_limit = 4u << 20;
// A copy whose name carries no writer (not one this program wrote) and that no script removed
// within this is left over.
constexpr auto stale_copy_age = std::chrono::hours(1);
constexpr std::string_view copy_prefix = "preview-";

// The process id a copy's name "preview-{pid}-{stamp}-{counter}" gives, if any.
std::optional<pid_t> writer_of(std::string_view name)
{
    if (!name.starts_with(copy_prefix))
        return std::nullopt;
    name.remove_prefix(copy_prefix.size());
    auto const dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0)
        return std::nullopt;
    long long pid = 0;
    auto const [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
    if (error != std::errc() || end != name.data() + dash || pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

// When the process started, in seconds since the epoch; none when the kernel does not say.
std::optional<long long> process_start(pid_t pid)
{
    static long long const boot = [] {
        std::ifstream stat("/proc/stat");
        std::string key;
        long long value = -1;
        while (stat >> key) {
            if (key == "btime") {
                stat >> value;
                break;
            }
            stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        }
        return value;
    }();
    long const ticks = ::sysconf(_SC_CLK_TCK);
    if (boot < 0 || ticks <= 0)
        return std::nullopt;
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line))
        return std::nullopt;
    // The command name in parentheses may hold anything, ")" too: the fields follow the last one.
    auto const close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // State is the third field of the line, the start time the twenty-second.
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field))
            return std::nullopt;
    long long start_ticks = 0;
    auto const [end, error] = std::from_chars(field.data(), field.data() + field.size(), start_ticks);
    if (error != std::errc() || end != field.data() + field.size())
        return std::nullopt;
    return boot + start_ticks / ticks;
}

// Whether the process that wrote a copy at `written` (seconds since the epoch) still runs: a
// process with its id runs, and (where the kernel tells) it started no later than the copy was
// written, so that another process given the id since is not taken for the writer.
bool writer_runs(pid_t pid, long long written)
{
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    auto const started = process_start(pid);
    // One second for the start time, which the kernel gives in ticks since a boot time in seconds.
    return !started || *started <= written + 1;
}

constexpr std::array<std::string_view, 6> picture_extensions { "png", "jpg", "jpeg", "gif", "bmp", "webp" };

}

void remove_orphaned_preview_copies(std::filesystem::path const& directory)
{
    std::error_code error;
    auto const now = std::chrono::system_clock::now();
    for (auto it = std::filesystem::directory_iterator(directory, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error)) {
        auto const name = it->path().filename().native();
        struct stat info { };
        if (!name.starts_with(copy_prefix) || ::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        bool orphan = false;
        if (auto const writer = writer_of(name))
            orphan = !writer_runs(*writer, info.st_mtim.tv_sec);
        else
            orphan = now - std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec) > stale_copy_age;
        std::error_code ignored;
        if (orphan)
            std::filesystem::remove(it->path(), ignored);
    }
}

bool has_picture_name(std::filesystem::path const& path)
{
    auto const name = path.filename().native();
    auto const dot = name.rfind('.');
    // No dot, or a name whose only dot is its first character (".png"), has no extension.
    if (dot == std::string::npos || dot == 0)
        return false;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return std::find(picture_extensions.begin(), picture_extensions.end(), extension) != picture_extensions.end();
}

std::optional<CheckedPicture> read_picture(std::filesystem::path const& path)
{
    if (!has_picture_name(path))
        return std::nullopt;
    // A FIFO or a device under a picture's name is refused without being opened, instead of
    // holding a worker until a writer comes or memory runs out.
    auto const file = sys::open_regular_file(path);
    if (!file || file->size > max_preview_bytes)
        return std::nullopt;
    auto bytes = sys::read_up_to(file->fd.get(), header_read_limit);
    if (!bytes)
        return std::nullopt;
    std::span const head(reinterpret_cast<std::uint8_t const*>(bytes->data()), bytes->size());
    // The signature decides the format, not the name; TIFF is read for iTerm2 files but is not a
    // picture the preview offers.
    auto const format = sys::image::guess_format(head);
    if (!format || *format == sys::image::Format::Tiff)
        return std::nullopt;
    auto const info = sys::image::probe(head);
    if (!info)
        return std::nullopt;
    PictureSize size { info->width, info->height };
    if (info->swaps_sides())
        std::swap(size.width, size.height);
    if (size.width < 1 || size.width > max_side || size.height < 1 || size.height > max_side
        || std::uint64_t(size.width) * size.height > max_pixels)
        return std::nullopt;
    // The rest from the same descriptor; one byte past the cap tells a file that grew since the
    // fstat from one that fills it exactly.
    if (bytes->size() == header_read_limit) {
        auto rest = sys::read_up_to(file->fd.get(), max_preview_bytes + 1 - bytes->size());
        if (!rest)
            return std::nullopt;
        *bytes += *rest;
        if (bytes->size() > max_preview_bytes)
            return std::nullopt;
    }
    return CheckedPicture { size, std::move(*bytes) };
}

sys::Result<std::filesystem::path> keep_preview_copy(std::string_view bytes, std::filesystem::path const& directory)
{
    if (auto made = sys::ensure_private_directory(directory); !made)
        return std::unexpected(made.error());
    remove_orphaned_preview_copies(directory);
    static std::atomic<std::uint64_t> counter { 0 };
    auto const stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    auto const copy = directory
        / (std::string(copy_prefix) + std::to_string(::getpid()) + "-" + std::to_string(stamp) + "-"
           + std::to_string(counter.fetch_add(1)));
    if (auto written = sys::write_private_file(copy, bytes); !written)
        return std::unexpected(written.error());
    return copy;
}

bool picture_fits(PictureSize size, std::optional<PreviewRoom> const& room)
{
    if (!room)
        return false;
    double const across = (double(room->factor) * room->pane_width - 2.0 * room->padding_x - room->cell_width) * room->scale;
    double const down = (double(room->pane_height) - 2.0 * room->padding_y - room->cell_height) * room->scale;
    return size.width <= across && size.height <= down;
}

std::string picture_preview_script(bool fits)
{
    // \033 is ESC and \007 BEL for printf; "%%" prints one "%" inside its format.
    std::string script = "s=$(stty -g); stty -icanon -echo; printf ";
    script += "\"\\033[2J\\033[H\\033[?25l\\033]1337;File=inline=1";
    if (!fits)
        script += ";width=100%%;height=100%%";
    script += ":\"";
    // The copy is removed once the redirection has it open: it is nobody's file but the preview's.
    script += "; { rm -f \"$1\"; base64; } < \"$1\"; printf \"\\007\"";
    script += "; dd bs=1 count=1 >/dev/null 2>&1; printf \"\\033[?25h\"";
    script += "; stty \"$s\"";
    return script;
}

std::string picture_preview_command(std::filesystem::path const& copy, bool fits)
{
    // The path byte for byte: a cache directory whose name is not UTF-8 must still name the copy.
    return "/bin/sh -c " + sys::shell_quote_word(picture_preview_script(fits)) + " sh " + sys::shell_quote_word(copy.native());
}

}
