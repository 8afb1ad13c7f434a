#pragma once
// Paths held as text, compared the way the file system reads them: by whole components, so
// "/home/ann/" equals "/home/ann" and "/home/ann" does not contain "/home/anna".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::terminal {

// The non-empty components other than "."; a leading "/" is not a component.
[[nodiscard]] std::vector<std::string_view> path_components(std::string_view path);

[[nodiscard]] bool same_path(std::string_view a, std::string_view b);

// `path` relative to `directory` when both are absolute and `path` lies inside it; "." for the
// directory itself.
[[nodiscard]] std::optional<std::string> relative_inside(std::string_view path,
                                                         std::string_view directory);

}
