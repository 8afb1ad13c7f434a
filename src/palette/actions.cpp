/*
 * Walks the action table once, drops the rows not on offer, scores the others with one shared
 * matcher and turns each match into a palette item.
 */
#include "palette/actions.hpp"

#include "keymap/keystroke.hpp"
#include "keymap/registry.hpp"
#include "sys/unicode.hpp"

namespace quorvex::palette {

std::vector<PaletteItem> filter_actions(std::string_view query, bool drawer_open, keymap::ResolvedKeymap const& keymap)
{
    using keymap::ActionScope;
    // Built once, outside the loop, because its constructor decodes and lowercases the query, work
    // that does not depend on the row.
    Matcher matcher(sys::unicode::trim(query));
    std::vector<PaletteItem> items;
    for (auto const& row : keymap::registry::ACTIONS) {
        if (row.id == "app::palette" || row.scope == ActionScope::Overlay)
            continue;
        if (row.scope == ActionScope::FileTree && !drawer_open)
            continue;
        auto match = score_action(matcher, row.label, row.category,
                                  std::span<std::string_view const>(row.keywords.begin(), row.keywords.size()));
        if (!match)
            continue;
        PaletteItem item;
        item.positions = std::move(match->positions);
        // An action without a binding gives a null pointer here and is still listed, its hint left
        // at the default.
        if (auto const* binding = keymap.first_binding(row.id))
            item.hint = keymap::resolve::display_keystrokes(binding->keystroke);
        item.id = row.id;
        item.label = row.label;
        item.category = row.category;
        item.score = match->score;
        items.push_back(std::move(item));
    }
    return items;
}

}
