#pragma once
// The parsed settings text as the readers see it: a tree of items that remember where they stand
// in the text, each table listing its entries in the order their keys first appear. Only
// document.cpp talks to the TOML library; the readers depend on this header alone.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::config::document {

// Line and column counted from 1; the column counts characters, not bytes.
struct Position {
    std::uint32_t line { 0 };
    std::uint32_t column { 0 };
    auto operator<=>(Position const&) const = default;
};

struct Span {
    Position begin;
    Position end;
    [[nodiscard]] bool known() const { return begin.line != 0; }
};

enum class Kind : std::uint8_t {
    String,
    Integer,
    Float,
    Boolean,
    DateTime,
    Array,
    InlineTable,
    Table, // from a table header or from dotted keys
    ArrayOfTables, // from array-of-tables headers
};

struct Entry;

// One value of the document. Scalars use the field of their kind (`text` also holds a date-time as
// written); arrays use `elements`, tables `entries`.
struct Item {
    Kind kind { Kind::Table };
    Span span;
    std::string text;
    std::int64_t integer { 0 };
    double floating { 0.0 };
    bool boolean { false };
    std::vector<Item> elements;
    std::vector<Entry> entries;

    [[nodiscard]] bool is_table_like() const
    {
        return kind == Kind::Table || kind == Kind::InlineTable;
    }
    [[nodiscard]] bool is_array_like() const
    {
        return kind == Kind::Array || kind == Kind::ArrayOfTables;
    }
};

struct Entry {
    std::string key;
    Span key_span;
    Item item;
};

struct SyntaxError {
    std::string message;
    Position position;
};

// Parses a whole TOML text; the root is a Table. A key given twice in one table is a syntax error.
[[nodiscard]] std::expected<Item, SyntaxError> parse(std::string_view text);

// Renders a problem found at `span` of `text` the way every settings error reads: the position
// line "TOML parse error at line {}, column {}", an excerpt with carets, then the message.
[[nodiscard]] std::string render_error(std::string_view text, Span span, std::string_view message);

}
