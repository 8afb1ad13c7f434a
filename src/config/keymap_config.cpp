/*
 * Sorts the entries of the keymap table into one map per key context in a single pass. A string
 * directly in the table is a binding of the root context, a nested table fills the context it is
 * named after, and replace_defaults is a flag. The first bad entry ends the pass, and the bindings
 * gathered so far are dropped with it.
 */
#include "config/keymap_config.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace quorvex::config {

std::expected<KeymapConfig, std::string> KeymapConfig::visit_table(document::Item const& table)
{
    KeymapConfig keymap;
    // Pairs each context name with its map in the local keymap; the order here is also the order
    // of names in the error message.
    std::array<std::pair<std::string_view, std::map<std::string, std::string>*>, 6> const contexts {
        {
            { "root", &keymap.root },
            { "terminal", &keymap.terminal },
            { "terminal_vi", &keymap.terminal_vi },
            { "file_tree", &keymap.file_tree },
            { "workspaces", &keymap.workspaces },
            { "overlay", &keymap.overlay },
        }
    };

    for (auto const& entry : table.entries) {
        auto const& item = entry.item;
        // Tested before the string case, so that replace_defaults = "x" is an error and not a
        // binding.
        if (entry.key == "replace_defaults") {
            if (item.kind != document::Kind::Boolean)
                return std::unexpected(
                    std::string("keymap.replace_defaults must be true or false"));
            keymap.replace_defaults = item.boolean;
        } else if (item.kind == document::Kind::String) {
            // Shares its map with [keymap.root]; for a keystroke given in both places, the entry
            // visited later wins.
            keymap.root.insert_or_assign(entry.key, item.text);
        } else if (item.is_table_like()) {
            std::map<std::string, std::string>* target = nullptr;
            for (auto const& [name, map] : contexts)
                if (entry.key == name)
                    target = map;
            if (!target) {
                std::string names;
                for (auto const& [name, map] : contexts)
                    names += (names.empty() ? "" : ", ") + std::string(name);
                return std::unexpected(
                    "unknown keymap context [keymap." + entry.key + "] — expected one of " + names);
            }
            for (auto const& binding : item.entries) {
                if (binding.item.kind != document::Kind::String)
                    return std::unexpected("keymap." + entry.key + ".\"" + binding.key
                        + "\" must be an action id string (use \"\" to unbind)");
                target->insert_or_assign(binding.key, binding.item.text);
            }
        } else {
            return std::unexpected(
                "keymap.\"" + entry.key + "\" must be an action id string (use \"\" to unbind)");
        }
    }
    return keymap;
}

}
