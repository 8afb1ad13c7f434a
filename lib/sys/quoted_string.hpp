#pragma once
// Double-quoted strings as JSON strings and TOML basic strings write them. The two share their
// escapes (\" \\ \b \t \n \f \r, and \u00XX for the other control bytes); where they differ, the
// format says how.

#include <string>
#include <string_view>

namespace sys {

enum class QuotedFormat {
    Json, // DEL as it is; \u escapes in lowercase hex
    Toml, // DEL escaped too, as a basic string may not hold it; \u escapes in uppercase hex
};

// Appends `text` between double quotes, escaped for `format`; bytes past ASCII stay as they are
// (the caller passes valid UTF-8).
void append_quoted(std::string& out, std::string_view text, QuotedFormat format);

}
