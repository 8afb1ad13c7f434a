#pragma once
// Test helper: which sections of two settings trees differ, for readable failures.

#include "config/schema.hpp"

#include <string>

namespace quorvex::config {

// Names the sections in which two trees differ, so a failure says where to look.
inline std::string differing_sections(Config const& a, Config const& b)
{
    std::string out;
    auto note = [&](bool equal, char const* name) {
        if (!equal)
            out += std::string(out.empty() ? "" : ", ") + name;
    };
    note(a.font == b.font, "font");
    note(a.window == b.window, "window");
    note(a.shell == b.shell, "shell");
    note(a.tree == b.tree, "tree");
    note(a.colors == b.colors, "colors");
    note(a.prompt == b.prompt, "prompt");
    note(a.status_bar == b.status_bar, "status_bar");
    note(a.tabs == b.tabs, "tabs");
    note(a.bell == b.bell, "bell");
    note(a.copy_on_select == b.copy_on_select, "copy_on_select");
    note(a.keymap == b.keymap, "keymap");
    note(a.notifications == b.notifications, "notifications");
    note(a.commands == b.commands, "commands");
    note(a.editor == b.editor, "editor");
    note(a.cursor == b.cursor, "cursor");
    note(a.ssh == b.ssh, "ssh");
    note(a.workspaces == b.workspaces, "workspaces");
    note(a.markdown == b.markdown, "markdown");
    note(a.images == b.images, "images");
    return out;
}

}
