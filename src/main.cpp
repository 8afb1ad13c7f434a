// The process entry: reads the command line, answers --help and --version, records the start
// options, loads the settings, prepares the cache directory and hands over to the user-interface
// framework.

#include "app/cache_dir.hpp"
#include "cli.hpp"
#include "config/load.hpp"
#include "prompt/integration.hpp"
#include "terminal/environment.hpp"
#include "version.hpp"

#include <cstdio>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace {

void write_to(std::FILE* stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
}

}

int main(int argc, char** argv)
{
    using namespace quorvex;

    // Every program started later (shells, git, notify-send) inherits these. Set here, once,
    // because setenv is unsafe while other threads may read the environment.
    terminal::set_program_terminal_variables();

    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto parsed = cli::parse(arguments);

    if (std::holds_alternative<cli::parsed::Help>(parsed)) {
        write_to(stdout, cli::USAGE);
        write_to(stdout, "\n");
        return 0;
    }
    if (std::holds_alternative<cli::parsed::Version>(parsed)) {
        write_to(stdout, "quorvex ");
        write_to(stdout, version);
        write_to(stdout, "\n");
        return 0;
    }
    if (auto const* error = std::get_if<cli::parsed::Error>(&parsed)) {
        std::string text = "quorvex: " + error->message + "\n";
        text += cli::USAGE;
        text += "\n";
        write_to(stderr, text);
        return 2;
    }

    auto& run = std::get<cli::parsed::Run>(parsed);
    auto command = run.options.command;
    cli::set_options(std::move(run.options));

    // Kept for the start closure, which hands the settings and their message to the first window.
    [[maybe_unused]] auto const loaded = config::load();

    auto const cache = app::cache_dir();
    prompt::integration::sweep_stale_requests(cache);

    write_to(stderr, "quorvex: no display back end is built into this program yet\n");
    return 1;
}
