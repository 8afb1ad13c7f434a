// Markdown documents from disk: rendering any bytes at any width from 1 to 300 must not crash
// or hang, every line must end with a line feed, and the only escape sequences in the output are
// the renderer's own SGR styles and OSC 8 links, so a document cannot smuggle control functions
// to the pager's terminal. Cut into pieces wherever a cut is allowed, the document must render
// as it does whole.

#include "../check.hpp"
#include "markdown/ansi_text.hpp"
#include "markdown/render.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {


// Length of the escape sequence at `at` when it is one the renderer writes, else 0.
std::size_t own_sequence(std::string_view text, std::size_t at)
{
    auto const rest = text.substr(at);
    if (rest.starts_with("\x1b[")) {
        std::size_t i = 2;
        while (i < rest.size() && ((rest[i] >= '0' && rest[i] <= '9') || rest[i] == ';'))
            ++i;
        return i < rest.size() && rest[i] == 'm' ? i + 1 : 0;
    }
    if (rest.starts_with("\x1b]8;;")) {
        auto const end = rest.find("\x1b\\");
        if (end == std::string_view::npos)
            return 0;
        auto const target = rest.substr(5, end - 5);
        if (!target.empty() && !target.starts_with("quorvex-copy:"))
            return 0;
        return end + 2;
    }
    return 0;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::size_t const width = 1 + data[0] % 300;
    std::string_view const document(reinterpret_cast<char const*>(data + 1), size - 1);
    // Rendered whole with the program's highlighting limits: below the program's piece size (32
    // KiB, beyond most inputs) that is also how the program renders it, so one render serves the
    // output checks and the comparison below.
    auto const whole = quorvex::markdown::render(document, width, { .piece_size = 0, .threads = 1 });
    std::string_view const text = whole.text;
    fuzz::check(text.empty() || text.back() == '\n', "output does not end with a line feed");
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\x1b')
            continue;
        auto const length = own_sequence(text, i);
        fuzz::check(length > 0, "an escape sequence the renderer does not write");
        i += length - 1;
    }

    // Cut into pieces, the document must render as it does whole. Highlighting would only
    // repeat the whole render's (and may give up on a block after its time limit in either), so
    // the cut render does none and is compared with the whole one's text without its escapes
    // wherever highlighting may have coloured something; everything else must match exactly.
    auto const cut = quorvex::markdown::render(
        document, width, { .piece_size = 1, .threads = 2, .highlight_budget = std::chrono::milliseconds(0) });
    fuzz::check(cut.code_blocks == whole.code_blocks, "cut render has other code blocks than the whole one");
    bool const may_highlight = document.find_first_of("`~") != std::string_view::npos || document.starts_with("---");
    if (may_highlight)
        fuzz::check(quorvex::markdown::strip_ansi(cut.text) == quorvex::markdown::strip_ansi(whole.text), "cut render differs from the whole one");
    else
        fuzz::check(cut.text == whole.text, "cut render differs from the whole one");
    return 0;
}
