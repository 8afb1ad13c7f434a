// A text field fed keystrokes and pasted text decoded from the input: the cursor and the anchor
// stay within the text, the text stays valid UTF-8 and never holds a line break.

#include "../check.hpp"
#include "line_edit/line_edit.hpp"
#include "sys/unicode.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace quorvex::line_edit;

namespace {


constexpr std::array<std::string_view, 9> keys { "left", "right", "home", "end", "backspace",
    "delete", "a", "e", "x" };

void check_state(LineEdit const& edit)
{
    std::size_t const count = edit.character_count();
    fuzz::check(sys::unicode::is_valid_utf8(edit.text), "the text is not valid UTF-8");
    fuzz::check(edit.text.find_first_of("\r\n") == std::string::npos, "the text holds a line break");
    fuzz::check(edit.cursor <= count, "the cursor is past the text");
    fuzz::check(!edit.anchor || *edit.anchor <= count, "the anchor is past the text");
    if (auto const range = edit.selection_range()) {
        fuzz::check(range->start < range->end && range->end <= edit.text.size(), "a bad selection range");
        fuzz::check(sys::unicode::is_valid_utf8(
                  std::string_view(edit.text).substr(range->start, range->end - range->start)),
            "the selection cuts a character");
    }
    for (auto const direction : { Direction::Backward, Direction::Forward })
        fuzz::check(edit.word_boundary(direction) <= count, "a word boundary past the text");
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    // Operations, each one byte followed by its operands: a key (with modifiers and text), or an
    // insert of the next bytes up to a NUL.
    LineEdit edit;
    std::string_view input(reinterpret_cast<char const*>(data), size);
    while (!input.empty()) {
        auto const op = static_cast<std::uint8_t>(input[0]);
        input.remove_prefix(1);
        auto const end = std::min(input.find('\0'), input.size());
        std::string_view const operand = input.substr(0, end);
        if (op & 0x80) {
            edit.insert(operand);
            input.remove_prefix(std::min(end + 1, input.size()));
        } else {
            Modifiers const held { .control = (op & 0x01) != 0,
                .alt = (op & 0x02) != 0,
                .shift = (op & 0x04) != 0,
                .platform = (op & 0x08) != 0,
                .function = (op & 0x40) != 0 };
            auto const key = keys[((op >> 4) & 0x07) % keys.size()];
            // Typed text is what the keyboard layout produces: valid UTF-8.
            std::optional<std::string_view> text;
            std::string typed;
            if (key.size() == 1) {
                typed = sys::unicode::to_valid_utf8(operand.substr(0, 4));
                text = typed;
                input.remove_prefix(std::min(end + 1, input.size()));
            }
            static_cast<void>(edit.handle_key(Keystroke { key, text, held }));
        }
        check_state(edit);
    }
    return 0;
}
