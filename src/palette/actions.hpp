#pragma once
// The command palette's list: which catalogue rows are offered where the user is, each scored
// against the query and labelled with its key binding. The ordering of the list is
// order_palette_items's.

#include "keymap/resolve.hpp"
#include "palette/ranking.hpp"

#include <string_view>
#include <vector>

namespace quorvex::palette {

// The offered rows in table order that match `query` (trimmed of blanks; empty matches every
// row with score 0): never "app::palette" itself nor the overlay's own actions, and the file
// tree's actions only while the drawer is open.
[[nodiscard]] std::vector<PaletteItem> filter_actions(std::string_view query, bool drawer_open,
                                                      keymap::ResolvedKeymap const& keymap);

}
