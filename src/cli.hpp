#pragma once
// The command line: quorvex [<directory>] [options] [-e <command> [args...]].
// `parse` is pure; `set_options` stores the result once, before any thread starts, and
// `options` reads it from anywhere afterwards.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvex::cli {

struct Options {
    std::optional<std::string> directory;
    std::optional<std::vector<std::string>> command; // at least one element when present
    std::optional<std::string> app_id;               // never empty when present
    bool no_startup_commands { false };

    bool operator==(Options const&) const = default;
};

namespace parsed {
struct Run {
    Options options;
};
struct Help { };
struct Version { };
struct Error {
    std::string message;
};
}

using Parsed = std::variant<parsed::Run, parsed::Help, parsed::Version, parsed::Error>;

inline constexpr std::string_view USAGE
    = "usage: quorvex [<directory>] [options] [-e <command> [args...]]\n"
      "\n"
      "  <directory>              open the first pane there (default: the current directory)\n"
      "  -e <command> [args...]   run this instead of the shell in the first pane; the pane "
      "closes when it exits\n"
      "  --app-id <id>            Wayland app-id / X11 class for the window (default: quorvex)\n"
      "  --no-startup-commands    restore pinned workspaces' layout without running their startup "
      "commands\n"
      "  -V, --version            print the version and exit\n"
      "  -h, --help               print this and exit";

// The arguments after the program name, in order.
[[nodiscard]] Parsed parse(std::vector<std::string> const& arguments);

// The start options of this process. set_options may be called once; options() before that
// call is a broken invariant.
void set_options(Options options);
[[nodiscard]] Options const& options();

}
