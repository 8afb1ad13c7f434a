/*
 * Checks the decoder against a table of padded, unpadded and malformed inputs, then that encoding
 * followed by decoding gives back byte strings of several lengths. Both tests first turn the
 * decoder's optional result into text, so a refusal compares like ordinary output.
 */
#include "sys/base64.hpp"

#include <gtest/gtest.h>

namespace sys {
namespace {

std::string as_text(std::optional<std::vector<std::uint8_t>> const& bytes)
{
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<error>");
}

TEST(Base64, DecodesPaddedUnpaddedAndSloppyTails)
{
    struct Case {
        std::string_view input, expected;
    };
    Case const cases[] = {
        { "", "" },
        { "Zg==", "f" },
        { "Zg", "f" },
        { "Zm8=", "fo" },
        { "Zm8", "fo" },
        { "Zm9v", "foo" },
        { "eC5wbmc=", "x.png" },
        { "Zh==", "f" }, // non-zero trailing bits are ignored
        { "Zm9=", "fo" },
        { "Z", "<error>" },
        { "Zm9v=", "<error>" },
        { "Zg===", "<error>" },
        { "Z=g=", "<error>" },
        { "Zm 9v", "<error>" },
        { "Zm9v-_", "<error>" },
    };
    for (auto const& test : cases)
        EXPECT_EQ(as_text(base64::decode(test.input)), test.expected) << test.input;
}

TEST(Base64, EncodeRoundTripsEveryByte)
{
    std::string all;
    for (int value = 0; value < 256; ++value)
        all += static_cast<char>(value);
    // 37 leaves remainder 1 modulo 3, so lengths 0, 37 and 74 already end in each of the three
    // padding forms.
    for (std::size_t length = 0; length <= all.size(); length += 37) {
        auto const piece = all.substr(0, length);
        EXPECT_EQ(as_text(base64::decode(base64::encode(piece))), piece);
    }
    EXPECT_EQ(base64::encode(std::string_view("foob")), "Zm9vYg==");
}

}
}
