#pragma once
// Reading a text/uri-list (RFC 2483) as dropped by file managers: local file paths only.

#include <filesystem>
#include <string_view>
#include <vector>

namespace ui {

// The local paths among the list's file: URIs (percent-decoded); other schemes, comments and
// URIs naming another host are skipped.
[[nodiscard]] std::vector<std::filesystem::path> parse_uri_list(std::string_view);

// "file://" and the path, percent-encoded where a URI needs it.
[[nodiscard]] std::string file_uri(std::filesystem::path const&);

}
