#pragma once
// The project's web site and the pages the application opens from it. The site address has no
// trailing "/", so the pages are the address followed by their path.

#include <string>
#include <string_view>

namespace quorvex::app {

inline constexpr std::string_view website = "https://quorvex.dev";

[[nodiscard]] inline std::string help_page()
{
    return std::string(website) + "/docs/";
}

[[nodiscard]] inline std::string issue_page()
{
    return std::string(website) + "/issues/new";
}

}
