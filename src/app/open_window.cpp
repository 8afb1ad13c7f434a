/*
 * Builds the options of a new window from the config, the remembered window text and the displays,
 * then opens it with a Quorvex as its root view. open_window drives the rest: the text picks a
 * display, text and display together give the bounds, and bounds passed by the caller override
 * them last. The other functions keep no state of their own and take what they need as arguments,
 * so the geometry can be worked out without opening a window.
 */
#include "app/open_window.hpp"

#include "app/cache_dir.hpp"
#include "app/quorvex.hpp"
#include "app/window_geometry.hpp"
#include "chrome/chrome.hpp"
#include "cli.hpp"
#include "config/load.hpp"
#include "resources/icons/window_icon.hpp"
#include "sys/stage_trace.hpp"

#include <cstdio>
#include <cstdlib>

namespace quorvex::app {

ui::WindowBackgroundAppearance background_appearance(config::WindowConfig const& window)
{
    // Blur has no effect at full opacity: 1.0 with blur on is still opaque. The negated test also
    // makes a NaN opacity opaque.
    if (!(window.opacity < 1.0f))
        return ui::WindowBackgroundAppearance::Opaque;
    return window.blur ? ui::WindowBackgroundAppearance::Blurred : ui::WindowBackgroundAppearance::Transparent;
}

ui::WindowOptions window_options(config::Config const& config, std::optional<std::string_view> window_text,
                                 std::optional<ui::DisplayInfo> display, std::string app_id,
                                 config::Appearance appearance)
{
    std::optional<WindowBounds> screen;
    std::optional<WindowBounds> work_area;
    if (display) {
        screen = WindowBounds { display->bounds.origin.x, display->bounds.origin.y,
                                display->bounds.size.width, display->bounds.size.height };
        // Without a reported work area the window is kept inside the whole display; without a
        // display nothing is clamped.
        auto const area = display->work_area.value_or(display->bounds);
        work_area = WindowBounds { area.origin.x, area.origin.y, area.size.width, area.size.height };
    }
    auto bounds = window_bounds_from_text(window_text, screen);
    // A window manager places a window where it is asked, even partly off screen.
    if (work_area)
        bounds = clamp_to_area(bounds, *work_area);

    ui::WindowOptions options;
    options.bounds = ui::Bounds { { bounds.x, bounds.y }, { bounds.width, bounds.height } };
    options.title = "quorvex";
    options.app_id = std::move(app_id);
    options.focus = true;
    options.show = true;
    options.kind = ui::WindowKind::Normal;
    options.is_movable = true;
    options.min_size = ui::Size { 400, 300 };
    options.background = background_appearance(config.window);
    // A window that is not opaque keeps the default first_fill, and no theme is resolved for it.
    if (options.background == ui::WindowBackgroundAppearance::Opaque)
        options.first_fill = chrome::to_ui(config::theme::resolve_theme(config.colors, appearance).background);
    options.icon = resources::window_icon();
    return options;
}

std::optional<ui::DisplayInfo> display_of_saved_bounds(std::optional<std::string_view> window_text,
                                                      std::vector<ui::DisplayInfo> const& displays)
{
    if (displays.empty())
        return std::nullopt;
    // No screen is passed because the display is what is being looked for. The top-left corner
    // alone decides: a window at x 1900 that spills from a 1920-wide display onto its neighbour
    // belongs to the first. Where displays overlap, the earlier one in the list wins.
    auto const saved = window_bounds_from_text(window_text, std::nullopt);
    for (auto const& display : displays)
        if (display.bounds.contains({ saved.x, saved.y }))
            return display;
    return displays.front();
}

WindowBounds saved_bounds_of(ui::Window const& window)
{
    // A frame at (100, 50) measuring 1210 x 830 around a content of 1200 x 800 gives 100, 50,
    // 1200, 800.
    auto const outer = window.bounds();
    auto const content = window.content_size();
    return { outer.origin.x, outer.origin.y, content.width, content.height };
}

ui::Window* open_window(ui::App& app, std::shared_ptr<config::Config const> config,
                        std::optional<std::string> initial_message,
                        std::optional<std::filesystem::path> directory,
                        std::optional<std::vector<std::string>> command, bool restore_workspaces,
                        std::optional<WindowBounds> bounds)
{
    auto const cache = cache_dir();
    // One read serves both the display choice and the bounds, so the two can't work from different
    // contents.
    auto const text = read_window_file(cache);
    auto const& cli_options = cli::options();
    auto options = window_options(*config, text, display_of_saved_bounds(text, app.displays()),
                                  cli_options.app_id.value_or("quorvex"),
                                  ui::is_dark(app.appearance()) ? config::Appearance::Dark : config::Appearance::Light);
    // Applied after window_options, so these bounds replace the result of the work-area clamp and
    // are used as given.
    if (bounds)
        options.bounds = ui::Bounds { { bounds->x, bounds->y }, { bounds->width, bounds->height } };

    QuorvexOptions root;
    // The config is moved away here, so window_options above has to read it first.
    root.config = std::move(config);
    root.initial_message = std::move(initial_message);
    root.directory = std::move(directory);
    root.command = std::move(command);
    root.restore_workspaces = restore_workspaces;
    if (cli_options.directory)
        root.cli_directory = std::filesystem::path(*cli_options.directory);
    root.no_startup_commands = cli_options.no_startup_commands;
    root.cache_dir = cache;
    root.config_path = config::config_path();
    {
        std::error_code ec;
        // The error_code form keeps a failed lookup from throwing; updates are then not polled.
        auto const program = std::filesystem::read_symlink("/proc/self/exe", ec);
        root.poll_updates = !ec && polls_updates(program);
    }

    // The builder moves root out, hence mutable, so it can build one view only.
    auto window = app.open_window(options, [root = std::move(root)](ui::Window& window, ui::App& app) mutable {
        return ui::make_view(Quorvex::create(window, app, std::move(root)));
    });
    sys::mark_stage("window.opened");
    // The stage above is marked for a failed opening too. The process ends in this branch, so the
    // return below is reached only with an opened window.
    if (!window) {
        std::fprintf(stderr, "quorvex: failed to open window: %s\n", window.error().message().c_str());
        std::exit(1);
    }
    return *window;
}

}
