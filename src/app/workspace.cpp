#include "app/workspace.hpp"

#include <algorithm>

namespace quorvex::app {

std::string next_workspace_name(std::span<Workspace const> workspaces)
{
    // At most workspaces.size() names can be taken, so this ends by size() + 1.
    for (std::size_t n = 1;; ++n) {
        auto name = "workspace " + std::to_string(n);
        bool const taken = std::ranges::any_of(
            workspaces, [&](Workspace const& workspace) { return workspace.name == name; });
        if (!taken)
            return name;
    }
}

}
