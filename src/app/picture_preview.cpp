#include "app/picture_preview.hpp"

#include "app/editor_command.hpp"
#include "sys/file.hpp"
#include "sys/image.hpp"
#include "sys/process.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <span>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace quorvex::app {

namespace {

constexpr std::uint32_t max_side = 10000;
constexpr std::uint64_t max_pixels = 64'000'000;
// Every header the probe needs lies well inside this (a JPEG's size follows its metadata
// segments, which hold at most 64 KiB each); the rest of the file is read only for a picture.
constexpr std::size_t header_read_limit = 4u << 20;
// A copy that no script removed within this was left by a pane closed before its shell ran it.
constexpr auto stale_copy_age = std::chrono::hours(1);
constexpr std::string_view copy_prefix = "preview-";

void remove_stale_copies(std::filesystem::path const& directory)
{
    std::error_code error;
    auto const now = std::filesystem::file_time_type::clock::now();
    for (auto it = std::filesystem::directory_iterator(directory, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error)) {
        if (!it->path().filename().native().starts_with(copy_prefix) || !it->is_regular_file(error))
            continue;
        auto const written = it->last_write_time(error);
        if (!error && now - written > stale_copy_age)
            std::filesystem::remove(it->path(), error);
        error.clear();
    }
}

constexpr std::array<std::string_view, 6> picture_extensions { "png", "jpg", "jpeg", "gif", "bmp", "webp" };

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
    remove_stale_copies(directory);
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
