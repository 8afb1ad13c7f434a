// The process entry: reads the command line, answers --help and --version, records the start
// options, loads the settings, prepares the cache directory and hands over to the user-interface
// framework.

#include "app/cache_dir.hpp"
#include "app/picture_preview.hpp"
#include "app/start.hpp"
#include "config/load.hpp"
#include "cli.hpp"
#include "prompt/integration.hpp"
#include "terminal/environment.hpp"
#include "resources/fonts.hpp"
#include "version.hpp"

#include "sys/heap_arenas.hpp"
#include "sys/heap_reserve.hpp"
#include "sys/process.hpp"
#include "sys/stage_trace.hpp"
#include "ui/app.hpp"
#include "ui/text_system.hpp"
#include "ui/vulkan/context.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace {

// The main heap's first stretch in huge pages (see sys/heap_reserve.hpp): about what the first
// output flood of a full-screen window grows it by.
constexpr std::size_t main_heap_reserve = std::size_t { 24 } << 20;
// The heap's arenas for all threads together (see sys/heap_arenas.hpp). Left to glibc, a window
// on eight cores could make 64, and memory at the same state rose by 15-20 MB an hour of mixed
// use (bench/app/memory_soak); with four, by 4 to 6 and some 10 MB lower.
constexpr int heap_arenas = 4;
// How long the windows draw nothing before the heap's free pages go back to the system. A
// flood's frames, a picture's decode and the software device's vertex buffers leave tens of
// megabytes free in the arenas, kept there by the trim threshold the device wants while it
// draws; once the window is still they are only resident waste. Long enough that typing and
// output a second apart do not pay for faulting them in again.
constexpr auto heap_rest_quiet = std::chrono::seconds(2);

void write_to(std::FILE* stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
}

}

int main(int argc, char** argv)
{
    using namespace quorvex;
    sys::mark_stage("main.start");
    // Like the Vulkan context's allocator settings, left to whoever set glibc's tunables.
    if (!std::getenv("GLIBC_TUNABLES"))
        sys::reserve_huge_heap(main_heap_reserve);
    // Before any other thread starts; likewise left to whoever chose the allocator's settings.
    sys::bound_heap_arenas(heap_arenas);

    // Every program started later (shells, git, notify-send) inherits these. Set here, once,
    // because setenv is unsafe while other threads may read the environment.
    terminal::set_program_terminal_variables();
    ui::vulkan::prepare_driver_environment();

    // Other programs read from pipes we write (a paste of our selection on Wayland): one that
    // closes its end early must make that write fail, not end the whole window with SIGPIPE.
    // Programs we start get the default action back (sys::run_process, the pty's child, the
    // desktop's opener).
    std::signal(SIGPIPE, SIG_IGN);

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

    // The desktop's display first: connecting to it begins creating the Vulkan device on its own
    // thread, which takes most of the start (with a software driver, loading it alone takes longer
    // than everything else here), so the settings and the sweep below run meanwhile. Nothing of
    // either is shown or read by the display before the framework's application exists.
    auto platform = ui::current_platform();
    if (!platform) {
        write_to(stderr, "quorvex: " + platform.error().message() + "\n");
        return 1;
    }

    // Handed to the start closure, which gives the settings and their message to the first window.
    auto loaded = config::load();

    auto const cache = app::cache_dir();
    prompt::integration::sweep_stale_requests(cache);
    // Picture copies of a quorvex that was killed before their previews ran.
    app::remove_orphaned_preview_copies(cache / "pictures");

    // The framework's application on that display, then the loop with the start closure (quit
    // observer, fonts, key bindings, application actions, then the first window).
    ui::App app(std::move(*platform));
    int status = 0;
    app.run([&](ui::App& app) {
        // Off the main thread: it takes each arena's lock while it walks the free blocks.
        app.on_rest(heap_rest_quiet, [](ui::App& a) { a.background_executor().spawn([] { sys::return_free_heap(); }); });
        auto register_fonts = [](ui::App& a) { resources::register_embedded_fonts(a.text_system()); };
        app::start_application(app, std::move(loaded), std::move(command), register_fonts);
        if (app.windows().empty()) status = 1;
    });
    // The loop has ended: what the helper programs of background jobs would still tell us (an
    // update check on a silent network, git in a huge repository) has nowhere to go, and the
    // pool's workers are joined before the window closes and the panes hang up.
    sys::end_helper_processes();
    return status;
}
