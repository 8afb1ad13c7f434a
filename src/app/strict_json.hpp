#pragma once
// A JSON document read strictly for saved state: object members keep their order and their
// duplicates (so a reader can refuse a key given twice), nesting deeper than a limit is refused,
// and only white space may follow the value. Parsing is nlohmann-json's; this is its result.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvex::app {

struct JsonValue;
// A named struct rather than std::pair: a pair of a still-incomplete JsonValue cannot be
// instantiated inside JsonValue's own definition, which clang refuses.
struct JsonMember;

using JsonMembers = std::vector<JsonMember>;
using JsonElements = std::vector<JsonValue>;

struct JsonValue {
    enum class Kind : std::uint8_t { Null, Bool, Integer, Unsigned, Float, String, Array, Object };

    Kind kind { Kind::Null };
    bool boolean { false };
    std::int64_t integer { 0 };
    std::uint64_t unsigned_integer { 0 };
    double floating { 0 };
    std::string string;
    JsonElements elements;
    JsonMembers members;

    // The value as a non-negative integer, when it is one.
    [[nodiscard]] std::optional<std::uint64_t> as_unsigned() const;
    // Any number as a double.
    [[nodiscard]] std::optional<double> as_number() const;
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

// None when the text is not one JSON value (with optional surrounding white space) or nests
// arrays and objects deeper than `max_depth`.
[[nodiscard]] std::optional<JsonValue> parse_json_strict(std::string_view text,
                                                         std::size_t max_depth = 128);

// Appends `text` as a JSON string: quote, backslash and control characters escaped, everything
// else as it is (the caller passes valid UTF-8).
void append_json_string(std::string& out, std::string_view text);

}
