#include "app/picture_preview.hpp"

#include "app/editor_command.hpp"
#include "sys/file.hpp"
#include "sys/image.hpp"
#include "sys/process.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string_view>
#include <vector>

namespace quorvex::app {

namespace {

constexpr std::uint32_t max_side = 10000;
constexpr std::uint64_t max_pixels = 64'000'000;
// Every header the probe needs lies well inside this (a JPEG's size follows its metadata
// segments, which hold at most 64 KiB each); the file itself is only read by the script.
constexpr std::size_t header_read_limit = 4u << 20;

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

std::optional<PictureSize> picture_size(std::filesystem::path const& path)
{
    if (!has_picture_name(path))
        return std::nullopt;
    // A FIFO or a device under a picture's name is refused at once instead of holding a worker
    // until a writer comes or memory runs out.
    auto const file = sys::read_regular_file_head(path, header_read_limit);
    if (!file)
        return std::nullopt;
    std::span const head(reinterpret_cast<std::uint8_t const*>(file->data()), file->size());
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
    return size;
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
    script += "; base64 < \"$1\"; printf \"\\007\"";
    script += "; dd bs=1 count=1 >/dev/null 2>&1; printf \"\\033[?25h\"";
    script += "; stty \"$s\"";
    return script;
}

std::string picture_preview_command(std::filesystem::path const& path, bool fits)
{
    // The path byte for byte: a name that is not UTF-8 must still name the same file.
    return "/bin/sh -c " + sys::shell_quote_word(picture_preview_script(fits)) + " sh " + sys::shell_quote_word(path.native());
}

}
