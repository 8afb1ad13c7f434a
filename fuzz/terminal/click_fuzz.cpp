// Words under the pointer as a program's output may shape them, and file:// addresses from
// clicked text. The first byte picks the column, the rest is the row (decoded as the grid holds
// it). The word must cover the column (but for punctuation cut from its end), lie in the row and spell its characters; a position suffix
// must come off the word's end; a link must cover the word; a file:// address must give an
// absolute path.

#include "../check.hpp"
#include "sys/unicode.hpp"
#include "terminal/click.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace quorvex::terminal::click;
    if (size == 0)
        return 0;
    std::uint64_t const column = data[0];
    std::string_view const text(reinterpret_cast<char const*>(data + 1), size - 1);
    std::u32string row;
    for (std::string_view rest = text; !rest.empty();) {
        auto const [code_point, length] = sys::unicode::decode_utf8(rest);
        row += code_point;
        rest.remove_prefix(length);
    }

    auto const word = word_at(row, column);
    if (word) {
        fuzz::check(word->start < word->end && word->end <= row.size(), "a word outside the row");
        auto const clamped = std::min<std::uint64_t>(column, row.size() - 1);
        // The column may stand on punctuation cut from the word's end.
        fuzz::check(word->start <= clamped, "a word after the column");
        for (auto i = word->end; i <= clamped; ++i)
            fuzz::check(std::u32string_view(U"!,.:;?").find(row[i]) != std::u32string_view::npos,
                  "a word that does not reach the column");
        std::string spelled;
        for (auto i = word->start; i < word->end; ++i)
            sys::unicode::append_utf8(spelled, row[i]);
        fuzz::check(spelled == word->text, "a word that is not the row's characters");

        auto const named = split_position(word->text);
        fuzz::check(word->text.starts_with(named.name), "a name that is not the word's start");
        fuzz::check(named.line || !named.column, "a column without a line");
    }

    Bases const bases { "/work/cwd", "/work/repo", std::nullopt, "/home/user" };
    auto const hit = detect_in_text(row, column, bases, [](std::filesystem::path const&) { return true; });
    if (hit) {
        fuzz::check(word && hit->start == word->start && hit->end == word->end && hit->text == word->text,
              "a link that is not the word");
        if (auto const* path = std::get_if<Path>(&hit->target))
            fuzz::check(path->path.is_absolute(), "a relative link path");
    }

    if (auto const path = file_url_path(text)) {
        fuzz::check(text.starts_with("file://"), "a path from an address that is not file://");
        fuzz::check(path->native().starts_with('/'), "a file:// path that is not absolute");
    }
    (void)hyperlink_allowed(text);
    return 0;
}
