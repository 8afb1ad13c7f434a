#pragma once
// What another X client hands us during a selection transfer or a drag, read without the X
// connection: the pieces of an INCR transfer, the pieces we send in turn, and the type list of an
// XDND source. The X back end feeds these with property contents; tests and fuzz targets feed
// them bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ui::x11 {

// Gathers the pieces of an INCR transfer up to `max_bytes`; the sender ends with an empty piece.
class IncrReceiver {
public:
    enum class Step {
        More, // wait for the next piece
        Complete, // the empty piece came: `take` the text
        TooLarge, // the pieces passed the cap: nothing is kept
    };

    explicit IncrReceiver(std::size_t max_bytes)
        : m_max_bytes(max_bytes)
    {
    }

    [[nodiscard]] Step add_piece(std::string_view piece);
    [[nodiscard]] std::string take() { return std::move(m_text); }

private:
    std::size_t m_max_bytes;
    std::string m_text;
};

// The next piece of `data` to send from `offset` (which it advances), at most `max_piece` bytes.
// The piece after the last is empty: it tells the requestor the transfer is complete.
[[nodiscard]] std::string_view next_incr_piece(std::string_view data, std::size_t& offset, std::size_t max_piece);

// Whether an XdndTypeList property (32-bit atoms as the server returns them) names `wanted`;
// a trailing partial atom is ignored.
[[nodiscard]] bool type_list_names(std::string_view property, std::uint32_t wanted);

}
