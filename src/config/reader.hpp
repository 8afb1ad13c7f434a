#pragma once
// The strict reader's machinery: one reader per kind of value and one generic record reader
// driven by a table of fields per record (RecordInfo<R>). Every reader takes one item of the
// parsed document and returns the value or the first ReadError; nothing is kept between reads.
// Internal to the config module; schema.cpp holds the field tables.

#include "config/document.hpp"
#include "config/duration.hpp"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quorvex::config::reader {

using document::Item;
using document::Kind;

struct ReadError {
    std::string message;
    document::Span span;
    std::vector<std::string> path; // keys from the root down to the faulty item
};

template<typename T>
using Read = std::expected<T, ReadError>;

// The key a date-time takes when a reader sees it as a one-entry table (no record declares it).
// Single-value readers therefore describe a date-time as "map"; enumerations refuse it with
// "wanted string or table", durations and font families with the untagged message.
inline constexpr std::string_view datetime_marker = "$__toml_datetime";

// The message for a value that is neither of the two forms a duration or font family takes.
inline constexpr std::string_view untagged_message
    = "data did not match any variant of untagged enum Raw";

// "string \"abc\"", "integer `5`", "floating point `1.5`", "boolean `true`", "sequence", "map".
[[nodiscard]] std::string describe(Item const& item);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
[[nodiscard]] std::string expected_list(std::span<std::string_view const> names);

[[nodiscard]] inline std::unexpected<ReadError> fail(Item const& item, std::string message)
{
    return std::unexpected(ReadError { std::move(message), item.span, {} });
}

[[nodiscard]] inline std::unexpected<ReadError> wrong_type(
    Item const& item, std::string_view expected)
{
    return fail(item, "invalid type: " + describe(item) + ", expected " + std::string(expected));
}

// A range bound as written in messages: "200", "0.5".
[[nodiscard]] std::string format_bound(float bound);

Read<bool> read_bool(Item const&);
Read<float> read_f32(Item const&);
Read<std::uint64_t> read_u64(Item const&);
Read<std::string> read_string(Item const&);

}

namespace quorvex::config::schema {

// A duration written as text (parse_duration) or as a number of seconds.
reader::Read<Duration> deserialize_duration(document::Item const&);

// `font.family`: one text or a list of texts, blank names dropped (drop_blank_families).
reader::Read<std::vector<std::string>> deserialize_font_family(document::Item const&);

}

namespace quorvex::config::reader {

// Reads an enumeration value given as a name or in the one-entry table form; returns the index.
Read<std::size_t> read_enum_index(Item const&, std::span<std::string_view const> names);

template<typename R>
struct FieldOf {
    std::string_view name;
    std::optional<ReadError> (*read)(Item const&, R&);
    bool required { false };
};

// Specialised per record in schema.cpp: `name` (after "struct ") and `fields` in declaration
// order. The record's default constructor gives every key's default.
template<typename R>
struct RecordInfo;

template<typename T>
struct Reader;

template<typename T>
Read<T> read_value(Item const& item)
{
    return Reader<T>::read(item);
}

template<>
struct Reader<bool> {
    static Read<bool> read(Item const& item) { return read_bool(item); }
};
template<>
struct Reader<float> {
    static Read<float> read(Item const& item) { return read_f32(item); }
};
template<>
struct Reader<std::uint64_t> {
    static Read<std::uint64_t> read(Item const& item) { return read_u64(item); }
};
template<>
struct Reader<std::string> {
    static Read<std::string> read(Item const& item) { return read_string(item); }
};
template<>
struct Reader<Duration> {
    static Read<Duration> read(Item const& item) { return schema::deserialize_duration(item); }
};

template<typename T>
struct Reader<std::optional<T>> {
    static Read<std::optional<T>> read(Item const& item)
    {
        auto value = read_value<T>(item);
        if (!value)
            return std::unexpected(std::move(value.error()));
        return std::optional<T>(std::move(*value));
    }
};

template<typename T>
struct Reader<std::vector<T>> {
    static Read<std::vector<T>> read(Item const& item)
    {
        if (!item.is_array_like())
            return wrong_type(item, "a sequence");
        std::vector<T> values;
        values.reserve(item.elements.size());
        for (auto const& element : item.elements) {
            auto value = read_value<T>(element);
            if (!value)
                return std::unexpected(std::move(value.error()));
            values.push_back(std::move(*value));
        }
        return values;
    }
};

template<typename T>
requires std::is_enum_v<T>
struct Reader<T> {
    static Read<T> read(Item const& item)
    {
        auto index = read_enum_index(item, names(T {}));
        if (!index)
            return std::unexpected(std::move(index.error()));
        return static_cast<T>(*index);
    }
};

template<typename>
struct MemberTraits;
template<typename R, typename T>
struct MemberTraits<T R::*> {
    using Record = R;
    using Type = T;
};

// Reads one field's item into the record: by the reader of the member's type, or by `Custom`
// when one is given.
template<auto Member, auto Custom>
struct FieldMaker {
    using Record = typename MemberTraits<decltype(Member)>::Record;
    using Type = typename MemberTraits<decltype(Member)>::Type;

    static std::optional<ReadError> read(Item const& item, Record& record)
    {
        Read<Type> value = [&]() -> Read<Type> {
            if constexpr (std::is_same_v<decltype(Custom), std::nullptr_t>)
                return read_value<Type>(item);
            else
                return Custom(item);
        }();
        if (!value)
            return std::move(value.error());
        record.*Member = std::move(*value);
        return std::nullopt;
    }
};

template<auto Member, auto Custom = nullptr>
constexpr auto field(std::string_view name)
{
    using Record = typename MemberTraits<decltype(Member)>::Record;
    return FieldOf<Record> { name, &FieldMaker<Member, Custom>::read, false };
}

// A number field that refuses values outside [Min, Max] with the reader's usual error (and so
// the settings' position line): a font size of 1e30 or a padding of 100000 would leave a blank,
// unusable pane.
// (The range comes from a function: clang 16, which builds the fuzz targets, takes no floating
// point template arguments.)
struct NumberRange {
    float min;
    float max;
};

template<auto Member, NumberRange (*Range)()>
struct RangedFieldMaker {
    using Record = typename MemberTraits<decltype(Member)>::Record;

    static std::optional<ReadError> read(Item const& item, Record& record)
    {
        auto value = read_f32(item);
        if (!value)
            return std::move(value.error());
        auto const range = Range();
        if (*value < range.min || *value > range.max)
            return ReadError { "invalid value: " + describe(item) + ", expected a number from "
                                   + format_bound(range.min) + " to " + format_bound(range.max),
                               item.span, {} };
        record.*Member = *value;
        return std::nullopt;
    }
};

template<auto Member, NumberRange (*Range)()>
constexpr auto field_in(std::string_view name)
{
    using Record = typename MemberTraits<decltype(Member)>::Record;
    return FieldOf<Record> { name, &RangedFieldMaker<Member, Range>::read, false };
}

template<auto Member>
constexpr auto required_field(std::string_view name)
{
    auto made = field<Member>(name);
    made.required = true;
    return made;
}

// The keys of `fields` as a list of names, for messages.
template<typename R>
std::vector<std::string_view> field_names()
{
    std::vector<std::string_view> names;
    for (auto const& field : RecordInfo<R>::fields)
        names.push_back(field.name);
    return names;
}

template<typename R>
std::optional<ReadError> read_entries(Item const& table, R& record)
{
    std::span<FieldOf<R> const> const fields(RecordInfo<R>::fields);
    std::vector<bool> seen(fields.size(), false);
    for (auto const& entry : table.entries) {
        auto const found = std::find_if(fields.begin(), fields.end(),
            [&](auto const& field) { return field.name == entry.key; });
        if (found == fields.end()) {
            auto const names = field_names<R>();
            return ReadError { "unknown field `" + entry.key + "`, expected "
                    + expected_list(names),
                entry.key_span, {} };
        }
        auto const index = static_cast<std::size_t>(found - fields.begin());
        if (seen[index])
            return ReadError { "duplicate field `" + entry.key + "`", entry.key_span, {} };
        if (auto error = found->read(entry.item, record)) {
            error->path.insert(error->path.begin(), entry.key);
            return error;
        }
        seen[index] = true;
    }
    for (std::size_t index = 0; index < fields.size(); ++index)
        if (fields[index].required && !seen[index])
            return ReadError { "missing field `" + std::string(fields[index].name) + "`",
                table.span, {} };
    return std::nullopt;
}

// Records: a table or inline table by key, an array by position, anything else refused.
template<typename R>
requires requires
{
    RecordInfo<R>::fields;
}
struct Reader<R> {
    static Read<R> read(Item const& item)
    {
        std::span<FieldOf<R> const> const fields(RecordInfo<R>::fields);
        std::string const expected = "struct " + std::string(RecordInfo<R>::name);
        R record {};
        switch (item.kind) {
        case Kind::Table:
        case Kind::InlineTable:
            if (auto error = read_entries(item, record))
                return std::unexpected(std::move(*error));
            return record;
        case Kind::Array:
        case Kind::ArrayOfTables:
            // The positional form: elements in declaration order, a missing tail keeps defaults,
            // elements past the last key are dropped.
            for (std::size_t index = 0; index < fields.size(); ++index) {
                if (index >= item.elements.size()) {
                    if (fields[index].required)
                        return fail(item,
                            "invalid length " + std::to_string(index) + ", expected " + expected
                                + " with " + std::to_string(fields.size()) + " elements");
                    continue;
                }
                if (auto error = fields[index].read(item.elements[index], record))
                    return std::unexpected(std::move(*error));
            }
            return record;
        case Kind::DateTime: {
            auto const names = field_names<R>();
            return fail(item,
                "unknown field `" + std::string(datetime_marker) + "`, expected "
                    + expected_list(names));
        }
        default:
            return wrong_type(item, expected);
        }
    }
};

}
