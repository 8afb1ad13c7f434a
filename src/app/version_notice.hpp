#pragma once
// The once-per-upgrade notice: last_version.txt in the cache directory remembers the version
// that last ran, so the first window after an upgrade can offer the release notes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::app {

// Records `running` in last_version.txt (only when the file does not already hold exactly that
// text, once trimmed) and returns the notice to show when the recorded version is an older
// one. A missing or unreadable file is a first run: recorded, no notice. Write errors are
// ignored: at worst the notice shows again next time.
[[nodiscard]] std::optional<std::string> record_running_version(std::filesystem::path const& cache_dir,
                                                                std::string_view running);

}
