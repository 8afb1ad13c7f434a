// The command line is outside input (a launcher, a desktop file, a script): the arguments, split
// at NUL bytes, parse to options or an error without a crash, and options written back as
// arguments parse to the same options.

#include "../check.hpp"
#include "cli.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

using namespace quorvex::cli;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<char const*>(data), size);
    std::vector<std::string> arguments;
    while (!input.empty()) {
        auto const nul = input.find('\0');
        arguments.emplace_back(input.substr(0, nul));
        input.remove_prefix(nul == std::string_view::npos ? input.size() : nul + 1);
    }
    auto const parsed = parse(arguments);
    auto const* run = std::get_if<parsed::Run>(&parsed);
    if (!run)
        return 0;
    auto const& options = run->options;
    fuzz::check(!options.command || !options.command->empty(), "an empty command");
    fuzz::check(!options.app_id || !options.app_id->empty(), "an empty app id");

    std::vector<std::string> again;
    if (options.directory)
        again.push_back(*options.directory);
    if (options.app_id) {
        again.push_back("--app-id");
        again.push_back(*options.app_id);
    }
    if (options.no_startup_commands)
        again.push_back("--no-startup-commands");
    if (options.command) {
        again.push_back("-e");
        again.insert(again.end(), options.command->begin(), options.command->end());
    }
    auto const reparsed = parse(again);
    auto const* run_again = std::get_if<parsed::Run>(&reparsed);
    fuzz::check(run_again && run_again->options == options, "written options parse otherwise");
    return 0;
}
