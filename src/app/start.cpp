#include "app/start.hpp"

#include "app/open_window.hpp"

#include <memory>

namespace quorvex::app {

void start_application(ui::App& app, config::LoadedConfig settings,
                       std::optional<std::vector<std::string>> command)
{
    app.on_window_closed([](ui::WindowId, ui::App& a) { quit_when_last_window_closed(a); }).detach();
    app.on_reopen([](ui::App& a) { reopen_window(a); });
    bool const restore = !command.has_value();
    open_window(app, std::make_shared<config::Config const>(std::move(settings.config)),
                std::move(settings.error), std::nullopt, std::move(command), restore);
}

void reopen_window(ui::App& app)
{
    auto loaded = config::load();
    open_window(app, std::make_shared<config::Config const>(std::move(loaded.config)),
                std::move(loaded.error), std::nullopt, std::nullopt, true);
}

void quit_when_last_window_closed(ui::App& app)
{
    if (app.windows().empty())
        app.quit();
}

}
