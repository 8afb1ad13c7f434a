#pragma once
// Classification of operating-system commands (the body between ESC "]" and its terminator): the
// shell-integration marks the generated scripts write (OSC 133), the working directory (OSC 7),
// program notifications (OSC 9, OSC 777) and the iTerm2 multipart file controls. Everything else
// is left to the terminal library; classification never takes a command away from it.

#include "terminal/scan_item.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::terminal::osc {

// Supplies this machine's host name; none when it cannot be read or is not UTF-8.
using HostNameSource = std::optional<std::string> (*)();

// gethostname into a 256-byte buffer, up to the first NUL.
[[nodiscard]] std::optional<std::string> machine_host_name();

// Pure apart from asking `host_name` for an OSC 7 whose host is neither empty nor "localhost".
[[nodiscard]] std::optional<ScanItem> classify_payload(std::string_view body,
                                                       HostNameSource host_name = machine_host_name);

// The path of a file:// URL on this machine: its host is empty, "localhost" or, compared as
// short names, the one `host_name` gives. Percent-decoded, so raw bytes, possibly not UTF-8;
// none for any other URL. Asks `host_name` only for another host.
[[nodiscard]] std::optional<std::string> local_file_url_path(std::string_view url,
                                                             HostNameSource host_name = machine_host_name);

// The part before the first "." with ASCII A-Z lower-cased.
[[nodiscard]] std::string short_host_name(std::string_view host);

// A copy without leading and trailing Unicode White_Space.
[[nodiscard]] std::string trimmed_string(std::string_view text);

// The longest command line a C mark carries, in bytes once decoded and as sent. The scripts send
// no text for a longer one (a pasted here-document of a few pages): the entry is then shown from
// the screen and not offered for a re-run. Every entry of a pane's log may hold this much.
inline constexpr std::size_t max_command_bytes = 16 * 1024;
inline constexpr std::size_t max_encoded_command_bytes = 3 * max_command_bytes;

// The exact command line of a "cmdline_url=" field: "%" and two hex digits stand for that byte,
// every other character for itself. None when the value is empty, holds a character outside
// printable ASCII, a short or malformed escape or an encoded NUL, or is longer than the limits
// above: a mark like that was not written by the scripts, and a guess would re-run wrongly.
[[nodiscard]] std::optional<std::string> decode_command_line(std::string_view encoded);

// "%" and two hex digits become that byte; anything else, including a short or malformed escape,
// stays as it is. The result is raw bytes, possibly not UTF-8.
[[nodiscard]] std::string percent_decode(std::string_view text);

}
