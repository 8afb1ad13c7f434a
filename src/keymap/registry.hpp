#pragma once
// The action catalogue: one row per action type with the identifier users write in [keymap]
// ("tab::next"), the label of palette and menus, its category, extra palette search words, a
// constructor and the scope in which the palette offers it. The table is immutable, lives for
// the whole process and is read from any thread; row order is meaningful (palette listing,
// tie-breaking of suggestions).

#include "keymap/actions.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

namespace quorvex::keymap {

// Where an action applies, and so where the palette offers it.
enum class ActionScope : std::uint8_t {
    Global = 0, // anywhere in a window
    FileTree = 1, // the drawer's file tree; the palette opens the drawer and focuses the tree
    Workspaces = 2, // the workspaces panel; likewise opened and focused first
    Overlay = 3, // inside a modal overlay; never offered by the palette
};

// Up to four static search words of one row.
class Keywords {
public:
    static constexpr std::size_t capacity = 4;

    constexpr Keywords(std::initializer_list<std::string_view> words)
    {
        // Not a constant expression, so a fifth word in the static table fails to compile.
        if (words.size() > capacity)
            std::abort();
        for (auto word : words)
            m_words[m_count++] = word;
    }

    [[nodiscard]] constexpr std::size_t size() const { return m_count; }
    [[nodiscard]] constexpr bool empty() const { return m_count == 0; }
    [[nodiscard]] constexpr std::string_view operator[](std::size_t i) const { return m_words[i]; }
    [[nodiscard]] constexpr std::string_view const* begin() const { return m_words.data(); }
    [[nodiscard]] constexpr std::string_view const* end() const { return m_words.data() + m_count; }

private:
    std::array<std::string_view, capacity> m_words {};
    std::size_t m_count { 0 };
};

// One row of the catalogue. All texts are static.
struct ActionInfo {
    std::string_view id; // "pane::split_right": compared byte for byte, case-sensitive
    std::string_view label; // "Split Right"
    std::string_view category; // "Pane"
    Keywords keywords;
    Action (*make)(); // a new action of this row's type
    ActionScope scope;
};

}

namespace quorvex::keymap::registry {

inline constexpr std::size_t action_count = 131;

// Row n holds the action type whose type index is n.
extern std::array<ActionInfo, action_count> const ACTIONS;

// The row whose `id` equals `id` byte for byte (no trimming, no case folding), or null.
[[nodiscard]] ActionInfo const* find_action(std::string_view id);

// The first row whose action equals `action`: how a menu entry made by type finds its identifier.
[[nodiscard]] ActionInfo const& row_of(Action action);

// Levenshtein distance over Unicode scalar values (cost 1 per insertion, deletion and
// substitution, case significant), returned with the second text, the candidate.
struct EditDistance {
    std::size_t distance;
    std::string_view candidate;
};
[[nodiscard]] EditDistance edit_distance(std::string_view text, std::string_view candidate);

}
