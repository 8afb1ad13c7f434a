/*
 * Turns parsed document items into plain C++ values and words the messages for items of the wrong
 * kind or range. The read functions test the kind first, since an Item carries its value in the
 * field that belongs to its kind, then the range where there is one. Problems are reported through
 * wrong_type or fail together with the item concerned. The two schema functions at the end follow
 * the same pattern for settings that accept more than one form.
 */
#include "config/reader.hpp"

#include "config/schema.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace quorvex::config::reader {

namespace {

std::string format_float(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buffer[64];
    // Without a precision, std::to_chars writes the shortest text that reads back as the same
    // double. That text is 2 for 2.0, so .0 is added below to keep it apart from an integer; 1e+20
    // already shows its kind.
    auto const result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

// The kind named by the one-entry table form of an enumeration when its value is not empty.
std::string_view scalar_kind_name(Item const& item)
{
    switch (item.kind) {
    case Kind::String:
        return "string";
    case Kind::Integer:
        return "integer";
    case Kind::Float:
        return "float";
    case Kind::Boolean:
        return "boolean";
    // The caller deals with tables and arrays itself, which leaves date-times for this case.
    default:
        return "datetime";
    }
}

}

std::string describe(Item const& item)
{
    switch (item.kind) {
    case Kind::String:
        return "string \"" + item.text + "\"";
    case Kind::Integer:
        return "integer `" + std::to_string(item.integer) + "`";
    case Kind::Float:
        return "floating point `" + format_float(item.floating) + "`";
    case Kind::Boolean:
        return std::string("boolean `") + (item.boolean ? "true" : "false") + "`";
    case Kind::Array:
    case Kind::ArrayOfTables:
        return "sequence";
    // A date-time has no wording of its own here and is described as a map, like the tables.
    case Kind::DateTime:
    case Kind::InlineTable:
    case Kind::Table:
        return "map";
    }
    return "map";
}

// Gives "nothing" for no names, the bare name for one, "a or b" for two and "one of a, b, c" from
// three on, with each name in backticks.
std::string expected_list(std::span<std::string_view const> names)
{
    auto quoted = [](std::string_view name) { return "`" + std::string(name) + "`"; };
    if (names.empty())
        return "nothing";
    if (names.size() == 1)
        return quoted(names[0]);
    if (names.size() == 2)
        return quoted(names[0]) + " or " + quoted(names[1]);
    std::string list = "one of ";
    for (std::size_t index = 0; index < names.size(); ++index)
        list += (index ? ", " : "") + quoted(names[index]);
    return list;
}

Read<bool> read_bool(Item const& item)
{
    if (item.kind != Kind::Boolean)
        return wrong_type(item, "a boolean");
    return item.boolean;
}

std::string format_bound(float bound)
{
    char text[32];
    // Six significant digits hide the float's rounding: 0.05f is about 0.0500000007 as a double
    // and prints as 0.05.
    std::snprintf(text, sizeof text, "%g", static_cast<double>(bound));
    return text;
}

Read<float> read_f32(Item const& item)
{
    if (item.kind != Kind::Float && item.kind != Kind::Integer)
        return wrong_type(item, "f32");
    // Integers are accepted so that 1 can be written for 1.0; those too long for a float's
    // precision are rounded.
    float const value = item.kind == Kind::Float ? static_cast<float>(item.floating)
                                                 : static_cast<float>(item.integer);
    // nan, inf and numbers past what a float holds (1e39) mean nothing for any setting.
    if (!std::isfinite(value))
        return fail(item, "invalid value: " + describe(item) + ", expected a finite number");
    return value;
}

Read<std::uint64_t> read_u64(Item const& item)
{
    if (item.kind != Kind::Integer)
        return wrong_type(item, "u64");
    if (item.integer < 0)
        return fail(item, "invalid value: " + describe(item) + ", expected u64");
    return static_cast<std::uint64_t>(item.integer);
}

Read<std::string> read_string(Item const& item)
{
    if (item.kind != Kind::String)
        return wrong_type(item, "a string");
    return item.text;
}

// Accepts a variant as a string, or as a table whose single key is the variant and whose value is
// empty, such as { name = {} }. Errors in the table form are reported at the outer item, even when
// the inner value is at fault.
Read<std::size_t> read_enum_index(Item const& item, std::span<std::string_view const> names)
{
    auto by_name = [&](Item const& at, std::string_view name) -> Read<std::size_t> {
        for (std::size_t index = 0; index < names.size(); ++index)
            if (names[index] == name)
                return index;
        return fail(
            at, "unknown variant `" + std::string(name) + "`, expected " + expected_list(names));
    };

    switch (item.kind) {
    case Kind::String:
        return by_name(item, item.text);
    case Kind::Table:
    case Kind::InlineTable: {
        if (item.entries.empty())
            return fail(item, "wanted exactly 1 element, found 0 elements");
        if (item.entries.size() > 1)
            return fail(item, "wanted exactly 1 element, more than 1 element");
        auto const& entry = item.entries.front();
        // The name is checked before the value, so an unknown variant is reported first.
        auto index = by_name(item, entry.key);
        if (!index)
            return index;
        auto const& value = entry.item;
        switch (value.kind) {
        case Kind::Table:
        case Kind::InlineTable:
            if (!value.entries.empty())
                return fail(item, "expected empty table");
            return index;
        case Kind::Array:
            if (!value.elements.empty())
                return fail(item, "expected empty table");
            return index;
        // Refused without a look at its elements, since an array-of-tables header always creates
        // at least one.
        case Kind::ArrayOfTables:
            return fail(item, "expected empty array");
        default:
            return fail(item, "expected table, found " + std::string(scalar_kind_name(value)));
        }
    }
    default:
        return fail(item, "wanted string or table");
    }
}

}

namespace quorvex::config::schema {

using reader::fail;
using reader::Item;
using reader::Kind;
using reader::Read;
using reader::untagged_message;

Read<Duration> deserialize_duration(Item const& item)
{
    std::expected<Duration, std::string> duration;
    switch (item.kind) {
    case Kind::String:
        duration = parse_duration(item.text);
        break;
    case Kind::Integer:
        // Integers do not go through duration_from_seconds, as a double cannot hold each of them:
        // 9007199254740993 would become 9007199254740992.
        if (item.integer < 0)
            return fail(item, "duration must be a non-negative number of seconds");
        // Integers are taken exactly; every i64 of 0 or more fits the seconds field.
        duration = Duration { static_cast<std::uint64_t>(item.integer), 0 };
        break;
    case Kind::Float:
        duration = duration_from_seconds(item.floating == 0.0 ? 0.0 : item.floating);
        break;
    default:
        return fail(item, std::string(untagged_message));
    }
    // The duration functions return a bare message; fail is given the item along with it.
    if (!duration)
        return fail(item, std::move(duration.error()));
    return *duration;
}

// A single string becomes a list of one. In an array, one element that is not a string refuses the
// whole setting, and the error names the array, not the element. An empty array passes, and blank
// names are left to drop_blank_families.
Read<std::vector<std::string>> deserialize_font_family(Item const& item)
{
    std::vector<std::string> families;
    if (item.kind == Kind::String) {
        families.push_back(item.text);
    } else if (item.kind == Kind::Array) {
        for (auto const& element : item.elements) {
            if (element.kind != Kind::String)
                return fail(item, std::string(untagged_message));
            families.push_back(element.text);
        }
    } else {
        return fail(item, std::string(untagged_message));
    }
    return drop_blank_families(std::move(families));
}

}
