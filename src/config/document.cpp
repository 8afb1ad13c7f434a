/*
 * Parses TOML text into the program's own tree of Items and renders errors that point into such
 * text. parse hands the text to the library, then convert and convert_entries call each other down
 * the nesting, copying values and source positions. Syntax errors come back as values instead of
 * exceptions. render_error needs the same text that the span was taken from, because it finds the
 * line by counting.
 */
#include "config/document.hpp"

#include "sys/unicode.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <sstream>

namespace quorvex::config::document {

namespace {

Position position_of(toml::source_position const& position)
{
    return { position.line, position.column };
}

Span span_of(toml::source_region const& region)
{
    return { position_of(region.begin), position_of(region.end) };
}

// Declared ahead because convert_entries and convert call each other.
Item convert(toml::node const& node);

void convert_entries(toml::table const& table, Item& out)
{
    out.entries.reserve(table.size());
    for (auto const& [key, node] : table)
        out.entries.push_back(
            Entry { std::string(key.str()), span_of(key.source()), convert(node) });
    // The library keeps a table sorted by key; the readers want the order of the text, which the
    // key positions give (a key's position is where it first appears, also for implicit tables).
    std::stable_sort(out.entries.begin(), out.entries.end(),
        [](Entry const& a, Entry const& b) { return a.key_span.begin < b.key_span.begin; });
}

Item convert(toml::node const& node)
{
    Item item;
    item.span = span_of(node.source());
    switch (node.type()) {
    case toml::node_type::string:
        item.kind = Kind::String;
        item.text = node.as_string()->get();
        break;
    case toml::node_type::integer:
        item.kind = Kind::Integer;
        item.integer = node.as_integer()->get();
        break;
    case toml::node_type::floating_point:
        item.kind = Kind::Float;
        item.floating = node.as_floating_point()->get();
        break;
    case toml::node_type::boolean:
        item.kind = Kind::Boolean;
        item.boolean = node.as_boolean()->get();
        break;
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: {
        item.kind = Kind::DateTime;
        std::ostringstream text;
        // visit passes the node in its concrete type, so one stream expression writes dates, times
        // and date-times alike.
        node.visit([&](auto const& value) { text << value; });
        item.text = text.str();
        break;
    }
    case toml::node_type::array: {
        auto const& array = *node.as_array();
        // all_of is true for an empty array, hence the separate test: "[]" stays a plain array.
        // One inline table or other value among the elements also makes it plain.
        bool const of_tables = !array.empty()
            && std::all_of(array.begin(), array.end(), [](toml::node const& element) {
                   return element.is_table() && !element.as_table()->is_inline();
               });
        item.kind = of_tables ? Kind::ArrayOfTables : Kind::Array;
        item.elements.reserve(array.size());
        for (auto const& element : array)
            item.elements.push_back(convert(element));
        break;
    }
    case toml::node_type::table: {
        auto const& table = *node.as_table();
        item.kind = table.is_inline() ? Kind::InlineTable : Kind::Table;
        convert_entries(table, item);
        break;
    }
    case toml::node_type::none:
        break;
    }
    return item;
}

}

std::expected<Item, SyntaxError> parse(std::string_view text)
{
    // The only call into the TOML library; its exceptions stop here.
    try {
        toml::table const table = toml::parse(text);
        Item root;
        root.kind = Kind::Table;
        // The root has no key or header of its own, so it is given an empty span at the start of
        // the text.
        root.span = { { 1, 1 }, { 1, 1 } };
        convert_entries(table, root);
        return root;
    } catch (toml::parse_error const& error) {
        return std::unexpected(
            SyntaxError { std::string(error.description()), position_of(error.source().begin) });
    } catch (std::exception const& error) {
        // Other exceptions carry no source position, so only their message is passed on.
        return std::unexpected(SyntaxError { error.what(), {} });
    }
}

std::string render_error(std::string_view text, Span span, std::string_view message)
{
    std::string out;
    if (!span.known()) {
        out += message;
        out += '\n';
        return out;
    }
    auto const line_number = std::to_string(span.begin.line);
    out += "TOML parse error at line " + line_number + ", column "
        + std::to_string(span.begin.column) + "\n";

    // The excerpt: the faulty line with carets under the faulty characters.
    std::string_view line = text;
    for (std::uint32_t skip = 1; skip < span.begin.line; ++skip) {
        auto const end = line.find('\n');
        line = end == std::string_view::npos ? std::string_view {} : line.substr(end + 1);
    }
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // Counts decoded characters instead of bytes, so a line with multi-byte text does not push the
    // limit for the carets too far right.
    std::size_t characters = 0;
    for (std::string_view rest = line; !rest.empty(); ++characters)
        rest.remove_prefix(sys::unicode::decode_utf8(rest).length);

    std::string const gutter(line_number.size(), ' ');
    // A column beyond the text is pulled back to just after the last character, where an error at
    // the end of a line is shown.
    std::size_t const first = std::min<std::size_t>(span.begin.column, characters + 1);
    std::size_t last = first + 1;
    // The end column is exclusive: columns 5 to 8 give four spaces and three carets. A span that
    // ends on another line gets a single caret.
    if (span.end.line == span.begin.line && span.end.column > span.begin.column)
        last = std::min<std::size_t>(span.end.column, characters + 1);
    last = std::max(last, first + 1);

    // The gutter is as wide as the line number, which keeps the bars of all three excerpt lines in
    // one column.
    out += gutter + " |\n";
    out += line_number + " | " + sys::unicode::to_valid_utf8(line) + "\n";
    out += gutter + " | " + std::string(first - 1, ' ') + std::string(last - first, '^') + "\n";
    out += message;
    out += '\n';
    return out;
}

}
