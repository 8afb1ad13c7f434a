/*
 * Works on bytes alone, with no X call: received pieces gather under a cap, sent ones are cut off
 * as an offset moves forward, and a property is searched four bytes at a time.
 */
#include "ui/x11/selection_transfer.hpp"

#include <algorithm>
#include <cstring>

namespace ui::x11 {

IncrReceiver::Step IncrReceiver::add_piece(std::string_view piece)
{
    if (piece.empty())
        return Step::Complete;
    if (m_text.size() + piece.size() > m_max_bytes) {
        m_text.clear();
        return Step::TooLarge;
    }
    m_text += piece;
    return Step::More;
}

std::string_view next_incr_piece(std::string_view data, std::size_t& offset, std::size_t max_piece)
{
    // Past the end substr would throw; clamped, it gives the empty closing piece.
    offset = std::min(offset, data.size());
    auto const piece = data.substr(offset, max_piece);
    offset += piece.size();
    return piece;
}

bool type_list_names(std::string_view property, std::uint32_t wanted)
{
    for (std::size_t at = 0; at + 4 <= property.size(); at += 4) {
        // The bytes come from a string: copy rather than cast, which would assume alignment.
        std::uint32_t atom;
        std::memcpy(&atom, property.data() + at, 4);
        if (atom == wanted)
            return true;
    }
    return false;
}

}
