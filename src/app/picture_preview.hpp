#pragma once
// Previews of picture files in a pane: which files count as pictures (extension, signature and a
// header read under limits), whether one fits the pane it opens in, and the small sh script that
// sends it back to the terminal as an inline iTerm2 image and waits for a key. Pure apart from
// `picture_size`, which reads the head of the file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvex::app {

// A picture's size as shown, with any quarter turn of its recorded orientation applied.
struct PictureSize {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    bool operator==(PictureSize const&) const = default;
};

// Whether the name ends in the extension of a PNG, JPEG, GIF, WebP or BMP file (any case): the
// only files `picture_size` may call pictures. Reads nothing.
[[nodiscard]] bool has_picture_name(std::filesystem::path const& path);

// The displayed size of a file `has_picture_name` accepts; none for any other file, one that
// cannot be read or identified by its signature (a FIFO or a device is refused without waiting on
// it), or one larger than 10000 pixels a side or 64 million pixels in all. Reads up to 4 MiB of
// the file: the main thread leaves it to the background pool.
[[nodiscard]] std::optional<PictureSize> picture_size(std::filesystem::path const& path);

// What the fit test reads of the pane the preview opens beside or over, in logical pixels.
struct PreviewRoom {
    float pane_width { 0 };
    float pane_height { 0 };
    float cell_width { 0 };
    float cell_height { 0 };
    float padding_x { 0 };
    float padding_y { 0 };
    float scale { 1 };
    // 0.5 for a split beside the pane, 1 for a tab of its own.
    float factor { 1 };
};

// Whether the picture shows at its own size in the preview pane; false when the pane has not
// been laid out (no room known).
[[nodiscard]] bool picture_fits(PictureSize size, std::optional<PreviewRoom> const& room);

// The sh script that shows the file named by $1 as an inline image (stretched to the pane when it
// does not fit), waits for one key and restores the terminal. Its escape characters are written
// as printf escapes, so the script holds no control character even while it is typed at a prompt.
[[nodiscard]] std::string picture_preview_script(bool fits);

// The command line for the preview pane's shell: the script run by /bin/sh with the path as $1.
[[nodiscard]] std::string picture_preview_command(std::filesystem::path const& path, bool fits);

}
