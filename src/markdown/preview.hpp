#pragma once
// Rendered documents for the pager: previews of markdown files and the What's New text built
// from the changelog compiled into the program. Each is written to a file of its own in the
// cache directory, which the pager shows and re-reads ("R") after a re-render at a new width:
// files are therefore truncated and rewritten in place, never replaced by a rename, and are
// readable by their owner only (0600 in a 0700 directory).

#include "sys/error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::markdown {

// A rendered document on disk and the sources of its code blocks.
struct RenderedFile {
    std::filesystem::path path;
    std::vector<std::string> code_blocks;
};

// Creates `directory` (and its missing parents) and writes `contents` to the file `name` in it:
// 0600, truncated and rewritten in place. The written path, or none on failure.
[[nodiscard]] std::optional<std::filesystem::path> write_cache_file(
    std::filesystem::path const& directory, std::string_view name, std::string_view contents);

// SipHash-1-3 with zero keys over the path's pieces between separators (a "." right after a
// separator skipped) and a length word, so a//b and a/./b give the same value as a/b.
[[nodiscard]] std::uint64_t path_hash(std::string_view path);
// "preview-" + 16 lowercase hexadecimal digits of the path's hash + ".txt".
[[nodiscard]] std::string preview_file_name(std::filesystem::path const& path);

// What one preview may cost. The file is anything a directory held: it is read only when it is a
// regular file, up to the source limit, and its render is abandoned past the time budget or once
// its text passes the output limit. At the source limit a document of prose renders in a few
// hundred milliseconds, and the densest one (a paragraph of empty links) in about a second with
// some 120 MiB of parse tree; the budgets leave room for a slow machine, not for a hostile
// document.
inline constexpr std::size_t preview_source_limit = 2 * 1024 * 1024;
inline constexpr std::chrono::milliseconds preview_time_budget { 5000 };
inline constexpr std::size_t preview_output_limit = 64 * 1024 * 1024;

// Renders the markdown file at `columns` into its preview file in `cache_directory`. Reads and
// renders: call it off the main thread. The error's message says why for the user ("not a regular
// file", "larger than 2 MiB", "took longer than 5 s to render", ...).
[[nodiscard]] sys::Result<RenderedFile> render_file_preview(
    std::filesystem::path const& path, std::size_t columns, std::filesystem::path const& cache_directory);

// The changelog compiled into the program.
[[nodiscard]] std::string_view embedded_changelog();
// The What's New markdown made from a changelog: our heading, then the releases, without the
// introduction and any Unreleased section, release headings without their brackets.
[[nodiscard]] std::string whats_new_markdown(std::string_view changelog);
// Renders What's New at `columns` into changelog.txt in `cache_directory`.
[[nodiscard]] std::optional<RenderedFile> write_whats_new(std::size_t columns, std::filesystem::path const& cache_directory);

// "less -Rc --tilde[ --wordwrap] '<path>'", the path quoted for the shell.
[[nodiscard]] std::string pager_command(std::filesystem::path const& file, bool wordwrap);
// Whether the installed less knows --wordwrap (asked once per process).
[[nodiscard]] bool less_supports_wordwrap();

}
