#pragma once
// Previews of picture files in a pane: which files count as pictures (extension, signature and a
// header read under limits), whether one fits the pane it opens in, and the small sh script that
// sends the checked bytes back to the terminal as an inline iTerm2 image and waits for a key.
// Pure apart from `read_picture` and `keep_preview_copy`, which read the file and write its copy.

#include "sys/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::app {

// A picture's size as shown, with any quarter turn of its recorded orientation applied.
struct PictureSize {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    bool operator==(PictureSize const&) const = default;
};

// Whether the name ends in the extension of a PNG, JPEG, GIF, WebP or BMP file (any case): the
// only files `read_picture` may call pictures. Reads nothing.
[[nodiscard]] bool has_picture_name(std::filesystem::path const& path);

// The most a preview sends: a pane takes at most 64 MiB of base64 as one inline image, which
// holds 48 MiB of file.
inline constexpr std::size_t max_preview_bytes = 48u << 20;

// A picture file as the preview checked it: its displayed size and its bytes, read once from the
// descriptor that was checked. The preview shows these bytes and never opens the path again, so
// a file that grows or is swapped for another (/dev/zero) after the check changes nothing.
struct CheckedPicture {
    PictureSize size;
    std::string bytes;
};

// The checked picture of a file `has_picture_name` accepts; none for any other file, one that
// cannot be read or identified by its signature (a FIFO or a device is refused without being
// opened), one larger than 10000 pixels a side or 64 million pixels in all, or one larger than
// `max_preview_bytes` (a picture extended to gigabytes is refused after its header, which is read
// first). Blocking reads: the main thread leaves it to the background pool.
[[nodiscard]] std::optional<CheckedPicture> read_picture(std::filesystem::path const& path);

// Writes checked bytes to a new file that only this user can read, in `directory` (created
// private when missing), for the preview script, which removes it once it has opened it; the
// root view removes it too when its tab closes (the shell may never have run it). The name
// carries the writer's process id. Orphaned copies are removed first, as
// `remove_orphaned_preview_copies` says. Blocking writes: background pool only.
[[nodiscard]] sys::Result<std::filesystem::path> keep_preview_copy(std::string_view bytes,
                                                                   std::filesystem::path const& directory);

// Removes the copies in `directory` whose writer no longer runs (a program killed before its
// previews' shells ran them), by the process id in their names and its start time; the copies of
// another running instance stay. A "preview-" file whose name gives no writer goes an hour after
// it was written. Blocking: at start, or on the background pool.
void remove_orphaned_preview_copies(std::filesystem::path const& directory);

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

// The sh script that shows the preview copy named by $1 as an inline image (stretched to the pane
// when it does not fit), removing the copy as soon as it has it open, waits for one key and
// restores the terminal. Its escape characters are written as printf escapes, so the script holds
// no control character even while it is typed at a prompt.
[[nodiscard]] std::string picture_preview_script(bool fits);

// The command line for the preview pane's shell: the script run by /bin/sh with the preview copy
// (from `keep_preview_copy`) as $1.
[[nodiscard]] std::string picture_preview_command(std::filesystem::path const& copy, bool fits);

}
