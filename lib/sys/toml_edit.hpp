#pragma once
// Text-preserving edits of one table at the root of a TOML document: everything the edit does
// not touch (comments, blank lines, key order, spacing, line endings) stays byte for byte.
//
// The document must already be valid TOML (check it with a full parser first); the scanner here
// only finds statements, and reports an error when it cannot make sense of the text.

#include "sys/error.hpp"

#include <string>
#include <string_view>

namespace sys::toml_edit {

// Replaces the root entry `table` (a [table] section with its keys and the comments among them,
// a root `table = ...` value, dotted `table.x = ...` keys, [table.sub] and [[table]] sections) by
// a standard table holding only `key` = `value` as a string. A [table] section is replaced where
// it stands, else the entry's first section; an entry written among the root's keys moves to just
// before the first section header (or the end). A document without the entry gets the table
// appended. Comments after the last key of a section belong to what follows and are kept.
[[nodiscard]] Result<std::string> replace_table(std::string_view document, std::string_view table,
    std::string_view key, std::string_view value);

// Sets `key` = `value` (a string) in the root table `table`. An existing key keeps its place,
// its indentation and the comments above it; its value and trailing comment are replaced. A
// missing key is added after the table's last key. A table written with dotted keys gets a dotted
// key; a table that is missing or is not a table (an inline table, a plain value, an array of
// tables) becomes a new standard table holding only the key, as replace_table places it.
[[nodiscard]] Result<std::string> set_table_string(std::string_view document,
    std::string_view table, std::string_view key, std::string_view value);

// `"text"` with the escapes a TOML basic string needs.
[[nodiscard]] std::string quote_string(std::string_view text);

}
