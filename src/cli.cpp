/*
 * Turns the program's arguments into a single outcome and holds the start options for the process.
 * parse walks the arguments from left to right and returns at the first help, version or error it
 * meets, so the earlier argument decides. The options in a Run outcome become readable through
 * options() only once a caller has handed them to set_options, which must therefore come first.
 */
#include "cli.hpp"

#include "sys/unicode.hpp"
#include "sys/verify.hpp"

namespace quorvex::cli {

namespace {

// Empty until set_options runs, which lets both accessors detect a wrong order of calls.
std::optional<Options> g_options;

}

Parsed parse(std::vector<std::string> const& arguments)
{
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string const& argument = arguments[i];
        // The command line is read as UTF-8; anything else cannot name a directory or an id we
        // could show, so it is refused like any other bad argument.
        if (!sys::unicode::is_valid_utf8(argument))
            return parsed::Error { "argument is not valid UTF-8: "
                                   + sys::unicode::to_valid_utf8(argument) };
        if (argument == "-h" || argument == "--help")
            return parsed::Help {};
        if (argument == "-V" || argument == "--version")
            return parsed::Version {};
        if (argument == "-e") {
            if (i + 1 == arguments.size())
                return parsed::Error { "-e needs a command to run" };
            // Copies everything after "-e", so a later "--help" belongs to the command and is not
            // read as an option here.
            std::vector<std::string> command(arguments.begin() + static_cast<long>(i) + 1,
                                             arguments.end());
            // The outer loop ends at "-e" and never reaches these words, so their encoding is
            // checked here.
            for (auto const& word : command) {
                if (!sys::unicode::is_valid_utf8(word))
                    return parsed::Error { "argument is not valid UTF-8: "
                                           + sys::unicode::to_valid_utf8(word) };
            }
            options.command = std::move(command);
            break;
        }
        if (argument == "--app-id") {
            if (i + 1 == arguments.size() || arguments[i + 1].empty())
                return parsed::Error { "--app-id needs a value" };
            // Steps onto the value so the loop does not read it again as an argument; its own
            // encoding has not been checked yet.
            ++i;
            if (!sys::unicode::is_valid_utf8(arguments[i]))
                return parsed::Error { "argument is not valid UTF-8: "
                                       + sys::unicode::to_valid_utf8(arguments[i]) };
            options.app_id = arguments[i];
            continue;
        }
        if (argument.starts_with("--app-id=")) {
            // 9 is the length of "--app-id=", so "--app-id=foo" yields "foo" and nothing after the
            // sign is an error.
            if (argument.size() == 9)
                return parsed::Error { "--app-id needs a value" };
            options.app_id = argument.substr(9);
            continue;
        }
        if (argument == "--no-startup-commands") {
            options.no_startup_commands = true;
            continue;
        }
        // macOS may add a process serial number argument of this form when it launches an
        // application; it is skipped before the unknown-option test would refuse it.
        if (argument.size() >= 5 && argument.starts_with("-psn_"))
            continue;
        // A lone "-" has size 1, passes this test and is taken as the directory.
        if (argument.size() > 1 && argument[0] == '-')
            return parsed::Error { "unknown option: " + argument };
        if (options.directory)
            return parsed::Error { "unexpected argument: " + argument };
        options.directory = argument;
    }
    return parsed::Run { std::move(options) };
}

void set_options(Options options)
{
    QV_VERIFY_MSG(!g_options, "the start options are set once");
    g_options = std::move(options);
}

Options const& options()
{
    QV_VERIFY_MSG(g_options.has_value(), "the start options are set before they are read");
    return *g_options;
}

}
