// Lenient base64: any text decodes or fails without a crash, and what decodes encodes back to
// text that decodes to the same bytes.
#include "sys/base64.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto const decoded = sys::base64::decode(text);
    if (!decoded)
        return 0;
    if (decoded->size() > size)
        std::abort();
    auto const again = sys::base64::decode(sys::base64::encode(*decoded));
    if (!again || *again != *decoded)
        std::abort();
    return 0;
}
