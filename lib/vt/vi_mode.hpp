#pragma once
// Vi mode: a cursor of its own that walks the grid and the history with vim's motions, used by the
// copy mode of a pane. The motions only move the cursor; the terminal keeps the view around it.

#include <cstdint>

namespace vt {

enum class ViMotion : std::uint8_t {
    Up,
    Down,
    Left,
    Right,
    First,            // column 0
    Last,             // last occupied cell of the (wrapped) line
    FirstOccupied,    // first non-blank cell
    High,             // top row of the view
    Middle,           // middle row of the view
    Low,              // bottom row of the view
    SemanticLeft,     // b: start of the previous semantic word
    SemanticRight,    // w: start of the next semantic word
    SemanticLeftEnd,  // ge
    SemanticRightEnd, // e: end of the semantic word
    WordLeft,         // B: whitespace-delimited
    WordRight,        // W
    WordLeftEnd,      // gE
    WordRightEnd,     // E
    Bracket,          // %: the matching bracket
    ParagraphUp,      // {
    ParagraphDown,    // }
};

}
