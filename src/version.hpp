#pragma once
// The program's version: printed by --version, given to child processes and compared with
// last_version.txt. One constant, so the three never disagree.

#include <string_view>

namespace quorvex {

inline constexpr std::string_view version = "0.9.0";

}
