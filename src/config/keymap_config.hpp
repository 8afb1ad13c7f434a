#pragma once
// KeymapConfig: the user's key bindings as the settings file gives them, one map from keystroke
// text to action identifier per key context. Nothing here checks keystrokes or action ids; the
// keymap resolution does that and reports warnings.

#include "config/document.hpp"

#include <expected>
#include <map>
#include <string>

namespace quorvex::config {

struct KeymapConfig {
    std::map<std::string, std::string> root;
    std::map<std::string, std::string> terminal;
    std::map<std::string, std::string> terminal_vi;
    std::map<std::string, std::string> file_tree;
    std::map<std::string, std::string> workspaces;
    std::map<std::string, std::string> overlay;
    bool replace_defaults { false };

    bool operator==(KeymapConfig const&) const = default;

    // Reads the content of [keymap]: `table` holds its entries in byte order of their keys.
    // Returns the first problem as the message the settings reader reports.
    [[nodiscard]] static std::expected<KeymapConfig, std::string> visit_table(
        document::Item const& table);
};

}
