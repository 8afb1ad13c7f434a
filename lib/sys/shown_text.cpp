/*
 * Rewrites bytes as one visible line, taking a line break, a run of spaces, a tab or a single
 * decoded character from the front at each step. append_shown does this for both the plain and the
 * mapped form, so they spell the text alike; the mapped form also records a span for each source
 * character. shown_positions later looks positions up in those spans, which count characters, not
 * bytes.
 */
#include "sys/shown_text.hpp"

#include "sys/unicode.hpp"

#include <algorithm>
#include <cstdio>

namespace sys {

namespace {

// Appends the shown form of `bytes` to `out`; with `spans`, also where each character went.
void append_shown(std::string_view bytes, std::string& out, std::vector<ShownText::Span>* spans)
{
    // Starts at 0 whatever `out` holds, so spans fit the text only if `out` comes in empty, as it
    // does from both callers.
    std::size_t characters = 0;
    auto const emit = [&](std::string_view piece, std::size_t from_characters) {
        std::size_t const begin = characters;
        // Continuation bytes (10xxxxxx) are not counted: the three bytes of "↵" add 1.
        for (char const byte : piece)
            characters += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
        out += piece;
        // One equal span per source character keeps the index into `spans` a source position: CR
        // LF writes one mark but adds two spans.
        if (spans)
            spans->insert(spans->end(), from_characters, ShownText::Span { begin, characters });
    };
    auto const bracketed = [&](std::string_view inner, std::size_t from_characters) {
        std::string piece = "\u27E8";
        piece += inner;
        piece += "\u27E9";
        emit(piece, from_characters);
    };
    auto const hex = [](char const* format, unsigned value) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, format, value);
        return std::string(buffer);
    };
    while (!bytes.empty()) {
        if (bytes.starts_with("\r\n") || bytes.front() == '\n') {
            std::size_t const length = bytes.front() == '\r' ? 2 : 1;
            emit(shown_line_break, length);
            bytes.remove_prefix(length);
            continue;
        }
        if (bytes.front() == ' ') {
            // The search finds nothing when only spaces remain; the minimum then makes the run
            // reach the end. Four spaces become "⟨4 spaces⟩", with four spans that each cover its
            // 10 characters.
            auto const run = std::min(bytes.find_first_not_of(' '), bytes.size());
            if (run > shown_space_run) {
                bracketed(std::to_string(run) + " spaces", run);
            } else {
                // Emitted one by one so that each space gets a span of its own.
                for (std::size_t i = 0; i < run; ++i)
                    emit(" ", 1);
            }
            bytes.remove_prefix(run);
            continue;
        }
        if (bytes.front() == '\t') {
            bracketed("tab", 1);
            bytes.remove_prefix(1);
            continue;
        }
        auto const [cp, length] = unicode::decode_utf8(bytes);
        if (cp == unicode::replacement_character && !bytes.starts_with("\xEF\xBF\xBD")) {
            // One character of the bytes, as decode_utf8 counts it; every byte of it named.
            std::string inner;
            // Without the cast a negative char would widen and 0xFF would print as 0xFFFFFFFF.
            for (std::size_t i = 0; i < length; ++i)
                inner += (i ? " " : "") + hex("0x%02X", static_cast<unsigned char>(bytes[i]));
            bracketed(inner, 1);
        } else if (unicode::may_show_blank(cp) || cp == U'\u21B5' || cp == U'\u27E8' || cp == U'\u2026') {
            // The marks this form is written with stand for themselves only in their own spelling.
            bracketed(hex("U+%04X", static_cast<unsigned>(cp)), 1);
        } else {
            emit(bytes.substr(0, length), 1);
        }
        bytes.remove_prefix(length);
    }
}

}

std::string shown_text(std::string_view bytes, std::size_t max_characters)
{
    std::string out;
    out.reserve(bytes.size());
    append_shown(bytes, out, nullptr);
    // The whole form is built before the cut, so the work grows with the input even for a small
    // limit.
    return cut_shown(std::move(out), max_characters);
}

std::string cut_shown(std::string out, std::size_t max_characters)
{
    // The count below starts at 1 and would never equal 0, so the text would come back whole.
    if (max_characters == 0)
        return {};
    // Cut before the character that would make room for the ellipsis run out.
    std::size_t characters = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if ((static_cast<unsigned char>(out[i]) & 0xC0) == 0x80)
            continue;
        // With a limit of 3, "abcd" has more after its third character and becomes "ab…", while
        // "abc" ends there and stays whole.
        if (++characters == max_characters) {
            std::size_t next = i + 1;
            while (next < out.size() && (static_cast<unsigned char>(out[next]) & 0xC0) == 0x80)
                ++next;
            if (next < out.size()) {
                out.resize(i);
                out += "\u2026";
            }
            break;
        }
    }
    return out;
}

ShownText shown_text_mapped(std::string_view bytes)
{
    ShownText shown;
    shown.text.reserve(bytes.size());
    append_shown(bytes, shown.text, &shown.spans);
    return shown;
}

std::vector<std::size_t> shown_positions(ShownText const& shown, std::span<std::size_t const> positions)
{
    std::vector<std::size_t> out;
    out.reserve(positions.size());
    for (std::size_t const position : positions) {
        // Positions increase, so once one lies past the last span the rest do too.
        if (position >= shown.spans.size())
            break;
        auto const [begin, end] = shown.spans[position];
        // Starting after the last position written keeps the result strictly increasing: two
        // matched spaces of one counted run share a span, and the second adds nothing.
        for (std::size_t at = out.empty() ? begin : std::max(begin, out.back() + 1); at < end; ++at)
            out.push_back(at);
    }
    return out;
}

}
