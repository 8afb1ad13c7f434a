// What another X client sends during a selection transfer or a drag. The input is cut into
// pieces at each 0xff byte: the pieces of an INCR transfer we receive (with a small cap), then the
// same bytes as our own selection sent back in pieces, then as an XdndTypeList property. The
// receiver must hand back exactly the pieces up to the empty one, or nothing past the cap; our
// pieces must add up to the text and end with an empty one; the type list must be read atom by
// atom.

#include "../check.hpp"
#include "ui/x11/selection_transfer.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace ui::x11;
    if (size == 0)
        return 0;
    std::size_t const cap = data[0] * 8;
    std::string_view const input(reinterpret_cast<char const*>(data + 1), size - 1);

    IncrReceiver receiver(cap);
    std::string expected;
    std::string_view rest = input;
    bool ended = false;
    while (!ended) {
        auto const end = rest.find('\xff');
        auto const piece = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        switch (receiver.add_piece(piece)) {
        case IncrReceiver::Step::More:
            expected += piece;
            fuzz::check(!piece.empty() && expected.size() <= cap, "a piece kept past the cap");
            break;
        case IncrReceiver::Step::Complete:
            fuzz::check(piece.empty(), "complete before the empty piece");
            fuzz::check(receiver.take() == expected, "the received text is not the pieces");
            ended = true;
            break;
        case IncrReceiver::Step::TooLarge:
            fuzz::check(expected.size() + piece.size() > cap, "refused within the cap");
            fuzz::check(receiver.take().empty(), "text kept after a refusal");
            ended = true;
            break;
        }
        if (end == std::string_view::npos)
            break;
    }

    std::size_t const max_piece = 1 + data[0] % 37;
    std::size_t offset = 0;
    std::string sent;
    for (std::size_t pieces = 0;; ++pieces) {
        fuzz::check(pieces <= input.size() / max_piece + 1, "more pieces than the text needs");
        auto const piece = next_incr_piece(input, offset, max_piece);
        fuzz::check(piece.size() <= max_piece, "a piece larger than allowed");
        if (piece.empty())
            break;
        sent += piece;
    }
    fuzz::check(sent == input, "the pieces sent do not add up to the text");
    fuzz::check(next_incr_piece(input, offset, max_piece).empty(), "a piece after the last");

    std::uint32_t wanted = 0;
    if (input.size() >= 4)
        std::memcpy(&wanted, input.data() + input.size() - 4, 4);
    bool listed = false;
    for (std::size_t at = 0; at + 4 <= input.size(); at += 4)
        listed |= std::memcmp(input.data() + at, &wanted, 4) == 0;
    fuzz::check(type_list_names(input, wanted) == listed, "the type list read wrongly");
    return 0;
}
