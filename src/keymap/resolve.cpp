#include "keymap/resolve.hpp"

#include "keymap/registry.hpp"
#include "sys/unicode.hpp"
#include "sys/verify.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>

namespace quorvex::keymap {

KeymapEntry const* ResolvedKeymap::first_binding(std::string_view action) const
{
    auto const found = by_action.find(action);
    if (found == by_action.end() || found->second.empty())
        return nullptr;
    return &found->second.front();
}

}

namespace quorvex::keymap::resolve {

namespace {

// A suggestion must be this close to be worth showing.
constexpr std::size_t suggestion_distance = 5;

// A length in scalar values: a cheap lower bound of the edit distance between two texts is the
// difference of their lengths, which keeps a pasted megabyte from costing 131 full comparisons.
std::size_t scalar_length(std::string_view text)
{
    std::size_t length = 0;
    while (!text.empty()) {
        text.remove_prefix(sys::unicode::decode_utf8(text).length);
        ++length;
    }
    return length;
}

std::string_view suggestion_for(std::string_view target)
{
    auto const target_length = scalar_length(target);
    std::string_view best;
    std::size_t best_distance = std::numeric_limits<std::size_t>::max();
    for (auto const& info : registry::ACTIONS) {
        auto const candidate_length = scalar_length(info.id);
        auto const length_gap = target_length > candidate_length ? target_length - candidate_length
                                                                 : candidate_length - target_length;
        if (length_gap > suggestion_distance)
            continue;
        auto const [distance, candidate] = registry::edit_distance(target, info.id);
        // Strictly smaller, so the earlier row wins a tie.
        if (distance <= suggestion_distance && distance < best_distance) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

// Defaults and user entries are kept apart while resolving: a user key can only remove defaults,
// so each key scans at most the 128 of them, not every user entry before it.
struct Resolution {
    std::vector<KeymapEntry> defaults;
    std::vector<KeymapEntry> user;
    std::vector<std::string> warnings;
};

void resolve_section(
    KeyContext context, std::map<std::string, std::string> const& bindings, Resolution& resolution)
{
    auto const label = section_label(context);
    bool const needs_modifier = context == KeyContext::Root || context == KeyContext::Terminal;
    for (auto const& [keystroke_text, value] : bindings) {
        auto const parsed = parse_keystrokes(keystroke_text);
        if (!parsed) {
            resolution.warnings.push_back(parsed.error() + " in " + label);
            continue;
        }
        // A bare key here would be swallowed before the shell ever sees it. Shift does not make
        // a key safe, and only the first keystroke matters: "ctrl-w x" is fine.
        if (needs_modifier && !parsed->keystrokes.front().modifiers.any_but_shift()) {
            std::string const word = context == KeyContext::Root ? "root" : "terminal";
            resolution.warnings.push_back("\"" + keystroke_text + "\" in " + label
                + " would hide that key from your shell — " + word
                + " bindings need a modifier (ctrl/alt/cmd) or a ctrl-w prefix");
            continue;
        }

        // The user's entry replaces the defaults of this key in this context, whatever it
        // binds; earlier user entries stay, so two spellings of one key both bind.
        std::erase_if(resolution.defaults, [&](KeymapEntry const& entry) {
            return entry.context == context && entry.keystroke == parsed->canonical;
        });

        auto const action = sys::unicode::trim(value);
        if (action.empty())
            continue;
        if (auto const* info = registry::find_action(action)) {
            resolution.user.push_back({ .keystroke = parsed->canonical,
                .action = info->id,
                .user = true,
                .context = context });
            continue;
        }
        std::string warning = "unknown action \"" + std::string(action) + "\" for \""
            + keystroke_text + "\" in " + label;
        if (auto const suggestion = suggestion_for(action); !suggestion.empty())
            warning += " — did you mean \"" + std::string(suggestion) + "\"?";
        resolution.warnings.push_back(std::move(warning));
    }
}

void append_defaults(std::span<DefaultBinding const> table, Resolution& resolution)
{
    for (auto const& row : table) {
        auto parsed = parse_keystrokes(row.keystroke);
        QV_VERIFY_MSG(parsed.has_value(), "default keystrokes parse");
        resolution.defaults.push_back({ .keystroke = std::move(parsed->canonical),
            .action = row.action,
            .user = false,
            .context = row.context });
    }
}

}

std::string section_label(KeyContext context)
{
    if (context == KeyContext::Root)
        return "[keymap]";
    auto const name = section_name(context);
    QV_VERIFY_MSG(name.has_value(), "a context without a section has no label");
    return "[keymap." + std::string(*name) + "]";
}

ResolvedKeymap resolve_keymap(config::KeymapConfig const& config)
{
    Resolution resolution;
    if (!config.replace_defaults) {
        resolution.defaults.reserve(DEFAULT_KEYS.size() + PLATFORM_KEYS.size());
        append_defaults(DEFAULT_KEYS, resolution);
        append_defaults(PLATFORM_KEYS, resolution);
    }

    resolve_section(KeyContext::Root, config.root, resolution);
    resolve_section(KeyContext::Terminal, config.terminal, resolution);
    resolve_section(KeyContext::TerminalVi, config.terminal_vi, resolution);
    resolve_section(KeyContext::FileTree, config.file_tree, resolution);
    resolve_section(KeyContext::Workspaces, config.workspaces, resolution);
    resolve_section(KeyContext::Overlay, config.overlay, resolution);

    ResolvedKeymap keymap;
    keymap.warnings = std::move(resolution.warnings);
    for (auto const& entry : resolution.user)
        keymap.by_action[entry.action].push_back(entry);
    for (auto const& entry : resolution.defaults)
        keymap.by_action[entry.action].push_back(entry);
    keymap.entries = std::move(resolution.defaults);
    keymap.entries.insert(keymap.entries.end(), std::make_move_iterator(resolution.user.begin()),
        std::make_move_iterator(resolution.user.end()));
    return keymap;
}

std::optional<KeyBinding> entry_binding(KeymapEntry const& entry)
{
    auto const* info = registry::find_action(entry.action);
    if (!info)
        return std::nullopt;
    std::vector<Keystroke> keystrokes;
    for (auto piece : split_keystrokes(entry.keystroke)) {
        auto keystroke = parse_keystroke(piece);
        if (!keystroke)
            return std::nullopt;
        keystrokes.push_back(std::move(*keystroke));
    }
    if (keystrokes.empty())
        return std::nullopt;
    return KeyBinding { std::move(keystrokes), info->make(), entry.context };
}

std::vector<KeyBinding> key_bindings(std::span<KeymapEntry const> entries)
{
    std::vector<KeyBinding> bindings;
    bindings.reserve(entries.size());
    for (auto const& entry : entries) {
        if (auto binding = entry_binding(entry))
            bindings.push_back(std::move(*binding));
    }
    return bindings;
}

}
