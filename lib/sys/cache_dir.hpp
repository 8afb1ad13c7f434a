#pragma once
// Where the program keeps its state between runs: `.cache/quorvex` under the home directory
// (XDG_CACHE_HOME is deliberately not followed). The first call that finds no cache directory but
// a legacy `.cache/tarnu` copies the saved state across once. Kept this low so that every module
// that stores something (the model, the shell integration) reaches it without climbing layers.

#include <filesystem>

namespace sys {

// Never fails; does not create the directory unless it performs the legacy copy, and then makes
// it private (0700).
[[nodiscard]] std::filesystem::path cache_dir();

}
