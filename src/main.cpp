// The process entry: reads the command line, answers --help and --version, records the start
// options, loads the settings, prepares the cache directory and hands over to the user-interface
// framework.

#include "app/cache_dir.hpp"
#include "app/window_geometry.hpp"
#include "cli.hpp"
#include "config/load.hpp"
#include "prompt/integration.hpp"
#include "resources/fonts.hpp"
#include "terminal/environment.hpp"
#include "version.hpp"

#include "ui/app.hpp"
#include "ui/elements.hpp"
#include "ui/text_system.hpp"
#include "ui/window.hpp"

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

// What the first window shows until the workspace view exists: the program's name and version
// in the default font on a dark panel.
struct PlaceholderView {
    ui::AnyElement render(ui::Window&, ui::Context<PlaceholderView>&)
    {
        using namespace ui;
        return into_element(div()
                                .size_full()
                                .flex_col()
                                .items_center()
                                .justify_center()
                                .gap(px(8))
                                .bg(Rgba::rgb(0x1e1e2e))
                                .font_family(std::string(resources::default_font_family))
                                .text_color(Rgba::rgb(0xcdd6f4))
                                .child(div().text_size(px(28)).child(text("quorvex")))
                                .child(div().text_size(px(14)).text_color(Rgba::rgb(0x9399b2))
                                           .child(text(std::string("version ") + std::string(quorvex::version)))));
    }
};

void open_placeholder_window(ui::App& app, std::filesystem::path const& cache)
{
    std::optional<quorvex::app::WindowBounds> display;
    if (auto primary = app.platform().primary_display())
        display = quorvex::app::WindowBounds { primary->bounds.origin.x, primary->bounds.origin.y,
                                               primary->bounds.size.width, primary->bounds.size.height };
    auto const saved = quorvex::app::read_window_file(cache);
    auto const b = quorvex::app::window_bounds_from_text(saved ? std::optional<std::string_view>(*saved) : std::nullopt,
                                                         display);
    ui::WindowOptions options;
    options.title = "quorvex";
    options.app_id = quorvex::cli::options().app_id.value_or("quorvex");
    options.bounds = ui::Bounds { { b.x, b.y }, { b.width, b.height } };
    options.min_size = ui::Size { 200, 200 };
    auto window = app.open_window(options, [](ui::Window&, ui::App& app) {
        return ui::make_view(app.new_entity<PlaceholderView>([](auto&) { return PlaceholderView {}; }));
    });
    if (!window) {
        write_to(stderr, "quorvex: " + window.error().message() + "\n");
        app.quit();
    }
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

    // The framework's application on the desktop's display, the reopen callback,
    // then the loop with the start closure.
    auto platform = ui::current_platform();
    if (!platform) {
        write_to(stderr, "quorvex: " + platform.error().message() + "\n");
        return 1;
    }
    ui::App app(std::move(*platform));
    app.on_reopen([cache](ui::App& app) { open_placeholder_window(app, cache); });
    (void)command;
    int status = 0;
    // Declared after the app so it is dropped before it.
    std::optional<ui::Subscription> quit_when_last_window_closes;
    app.run([cache, &status, &quit_when_last_window_closes](ui::App& app) {
        for (auto const& face : resources::default_font_faces())
            (void)app.text_system().add_font_face(resources::default_font_family, face.bold, face.italic, face.data);
        for (auto const& face : resources::symbol_font_faces())
            (void)app.text_system().add_fallback_face(face.name, face.data);
        quit_when_last_window_closes = app.on_window_closed([](ui::WindowId, ui::App& app) {
            if (app.windows().empty()) app.quit();
        });
        open_placeholder_window(app, cache);
        if (app.windows().empty()) status = 1;
    });
    return status;
}
