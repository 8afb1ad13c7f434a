// last_version.txt is read back from the cache directory, where anything may have written it:
// any content gives no notice or one naming a version older than the running one, and afterwards
// the file holds the running version (white space around it may stay), so the notice shows once.

#include "../check.hpp"
#include "app/version_notice.hpp"
#include "sys/file.hpp"
#include "sys/unicode.hpp"
#include "update/version.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {


fs::path const& cache()
{
    static fs::path const directory = [] {
        // Each run writes and flushes the file twice: on a memory file system that costs nothing.
        std::error_code error;
        auto const base = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "qv-last-version-XXXXXX").string();
        return fs::path(::mkdtemp(pattern.data()));
    }();
    return directory;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace quorvex;
    std::string_view const content(reinterpret_cast<char const*>(data), size);
    constexpr std::string_view running = "2.4.1";
    fuzz::check(sys::write_private_file(cache() / "last_version.txt", content).has_value(), "cannot write the file");
    auto const notice = app::record_running_version(cache(), running);
    if (notice) {
        auto const recorded = update::parse_version(content);
        fuzz::check(recorded && *update::parse_version(running) > *recorded, "a notice without an older version");
    }
    auto const recorded_now = sys::read_regular_file(cache() / "last_version.txt", 4096).value_or("");
    fuzz::check(sys::unicode::trim(recorded_now) == running, "the running version is not recorded");
    fuzz::check(!app::record_running_version(cache(), running), "the notice shows twice");
    return 0;
}
