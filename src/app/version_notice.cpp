/*
 * Compares the version text saved by the last run with the running one, and builds the upgrade
 * notice when the saved one is older. The file is brought up to date before the versions are
 * compared, so the notice depends on the text read beforehand.
 */
#include "app/version_notice.hpp"

#include "sys/file.hpp"
#include "sys/unicode.hpp"
#include "update/version.hpp"

#include <system_error>

namespace quorvex::app {

namespace {

// A version string; anything longer is not one.
constexpr std::size_t max_version_file_bytes = 4096;

void write_version(std::filesystem::path const& file, std::string_view running)
{
    if (sys::ensure_private_directory(file.parent_path()))
        (void)sys::write_private_file(file, running);
}

}

std::optional<std::string> record_running_version(std::filesystem::path const& cache_dir,
                                                  std::string_view running)
{
    auto const file = cache_dir / "last_version.txt";
    auto const content = sys::read_regular_file(file, max_version_file_bytes);
    if (!content) {
        write_version(file, running);
        return std::nullopt;
    }
    // Anything may be in the file; only a version that parses is ever shown back.
    std::string_view const recorded = sys::unicode::trim(*content);
    if (recorded == running)
        return std::nullopt;
    // Writing comes before parsing, so unparsable text or a newer version is replaced too. With
    // 0.8.0 recorded and 0.9.0 running the notice appears; the reverse is recorded silently.
    write_version(file, running);

    auto const before = update::parse_version(recorded);
    auto const now = update::parse_version(running);
    if (!before || !now || !(*now > *before))
        return std::nullopt;
    return "updated v" + std::string(recorded) + " → v" + std::string(running) + " — click for what's new";
}

}
