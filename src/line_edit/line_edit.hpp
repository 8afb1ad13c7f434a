#pragma once
// The state of a single-line text field: text, a cursor and an optional selection anchor, with
// the editing keys every overlay input and the file-tree filter share. Pure state: it neither
// draws nor touches the clipboard, and has no undo.
//
// Positions (cursor, anchor) are counted in Unicode characters, never bytes; byte offsets are
// derived only where text is cut or drawn. Every operation treats a position past the end of the
// text as the end, so an owner that sets a field out of range cannot make it cut a character.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::line_edit {

struct Modifiers {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool platform = false; // the super (command) key
    bool function = false;
};

// A key press as the editor needs it: the key's name ("left", "backspace", "a"), the text it types
// (none for keys that type nothing) and the modifiers held.
struct Keystroke {
    std::string_view key;
    std::optional<std::string_view> text;
    Modifiers modifiers;
};

// A byte range [start, end) of the text.
struct ByteRange {
    std::size_t start;
    std::size_t end;

    bool operator==(ByteRange const&) const = default;
};

enum class Direction {
    Backward,
    Forward,
};

// Text as a field may hold it: each ill-formed UTF-8 sequence becomes U+FFFD and each control
// character (C0 with carriage return, line feed and tab, DEL, C1) one space, so that every
// character stays one character. A pasted control is invisible in the field, yet would act as a
// key once the text is typed into a shell (a startup command) or print as one (a file name).
[[nodiscard]] std::string one_line_text(std::string_view text);

// One text field's editor, owned by the overlay or view that shows the field; main thread only.
// A selection exists when the anchor is set and differs from the cursor; it spans
// [min(anchor, cursor), max(anchor, cursor)).
struct LineEdit {
    std::optional<std::size_t> anchor;
    std::string text;
    std::size_t cursor = 0;

    LineEdit() = default;
    // No anchor, the cursor after the last character.
    explicit LineEdit(std::string initial_text);

    // Applies an editing key; reports whether it is one the editor handles (also when nothing
    // changes, as backspace at the start). Typed text counts only while control, platform and
    // function are up, so those chords stay free for shortcuts.
    bool handle_key(Keystroke const& keystroke);

    // Replaces the selection (or inserts at the cursor) with `one_line_text(text)`; the anchor is
    // cleared and the cursor ends after the insertion.
    void insert(std::string_view text);

    // Removes the characters [start, end); positions past the text count as its end. The anchor
    // is cleared and the cursor set to start.
    void delete_range(std::size_t start, std::size_t end);

    // From the cursor: forward, over non-word characters and then word characters; backward, the
    // same to the left. Word characters are Alphabetic or Numeric.
    [[nodiscard]] std::size_t word_boundary(Direction direction) const;

    // The selected text's byte range, for copying and drawing; none without a selection.
    [[nodiscard]] std::optional<ByteRange> selection_range() const;

    [[nodiscard]] std::size_t character_count() const;
};

}
