/*
 * Sets up what belongs to the application rather than to one window, then opens the first window.
 * The loaded settings are spent in two steps: the keymap is resolved from them, then config and
 * error are moved into that window. The application handlers capture nothing and work only from
 * the App passed to them, so no state is shared between calls.
 */
#include "app/start.hpp"

#include "app/notification_activation.hpp"
#include "app/open_window.hpp"
#include "app/website.hpp"
#include "keymap/bind.hpp"
#include "keymap/registration.hpp"

#include <memory>

namespace quorvex::app {

void start_application(ui::App& app, config::LoadedConfig settings,
                       std::optional<std::vector<std::string>> command,
                       std::function<void(ui::App&)> const& register_fonts)
{
    app.on_window_closed([](ui::WindowId, ui::App& a) { quit_when_last_window_closed(a); }).detach();
    if (register_fonts)
        register_fonts(app);

    // The bindings are the application's; each window resolves again to show the warnings.
    keymap::register_actions();
    // Reads settings.config, so it has to stay ahead of the open_window call, which moves the
    // config out.
    keymap::bind_keymap(app, keymap::resolve::resolve_keymap(settings.config.keymap));
    install_application_actions(app);
    start_notification_activation(app);

    // Only an absent command restores; a command that is present but empty still turns restoring
    // off.
    bool const restore = !command.has_value();
    open_window(app, std::make_shared<config::Config const>(std::move(settings.config)),
                std::move(settings.error), std::nullopt, std::move(command), restore);
}

void install_application_actions(ui::App& app)
{
    using keymap::UiAction;
    app.on_action<UiAction<Quit>>([](auto const&, ui::App& a) { a.quit(); });
    app.on_action<UiAction<Hide>>([](auto const&, ui::App& a) { a.hide(); });
    app.on_action<UiAction<HideOthers>>([](auto const&, ui::App& a) { a.hide_other_apps(); });
    app.on_action<UiAction<About>>([](auto const&, ui::App& a) { a.open_url(website); });
    app.on_action<UiAction<NewWindow>>([](auto const&, ui::App& a) {
        // Reached only when no window took the action; with a window open that is a window's job.
        if (!a.windows().empty())
            return;
        // Loaded anew, because the settings given at start were moved into the first window.
        // Restoring is off here, so pinned workspaces do not come back.
        auto loaded = config::load();
        open_window(a, std::make_shared<config::Config const>(std::move(loaded.config)),
                    std::move(loaded.error), std::nullopt, std::nullopt, false);
    });
    app.on_action<UiAction<OpenHelp>>([](auto const&, ui::App& a) { a.open_url(help_page()); });
    app.on_action<UiAction<ReportIssue>>([](auto const&, ui::App& a) { a.open_url(issue_page()); });
}

void quit_when_last_window_closed(ui::App& app)
{
    if (app.windows().empty())
        app.quit();
}

}
