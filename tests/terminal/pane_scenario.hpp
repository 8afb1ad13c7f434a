#pragma once
// Shared by the tests that run a whole pane under the ui test back end with a real /bin/sh on a
// pseudo-terminal: its settings, its screen as text, and waiting for the shell in real time.

#include "terminal/pane.hpp"

#include "config/theme.hpp"
#include "ui/div.hpp"
#include "ui/elements.hpp"
#include "ui/test/test_platform.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace quorvex::terminal::test {

// Settings for a pane running a plain /bin/sh, without shell integration.
inline std::shared_ptr<config::Config const> plain_sh_config()
{
    auto settings = std::make_shared<config::Config>();
    settings->shell.program = "/bin/sh";
    settings->shell.args = {};
    settings->shell.integration = false;
    return settings;
}

inline std::shared_ptr<config::Theme const> theme_for(config::Config const& settings)
{
    return std::make_shared<config::Theme>(config::theme::build_theme(settings.colors, std::nullopt));
}

// The visible screen as text, one line per row; empty before the session starts.
inline std::string screen_text(TerminalPane const& pane)
{
    auto const* session = pane.session();
    if (!session)
        return {};
    auto terminal = session->terminal()->lock();
    return terminal->bounds_to_string(
        { vt::Line { 0 }, vt::Column { 0 } },
        { vt::Line { static_cast<std::int32_t>(terminal->screen_lines()) - 1 }, terminal->last_column() });
}

// Runs the loop (the reader thread works in real time) until `done` holds or 30 s pass. Only a
// failing test waits that long. What takes the time is this thread, not the shell: each pass
// draws the window, and a sanitizer build on two cores shared by a dozen busy programs took up
// to 5.7 s for one frame (a whole test up to 22 s) while the shell answered every input within
// 0.3 s.
template<typename F>
bool wait_for(ui::test::TestAppContext& cx, F done)
{
    using namespace std::chrono_literals;
    auto const deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        cx.run_until_parked();
        if (done())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Stands in for the root view: the outermost element in context "Root" around one pane, where
// the default keys are bound.
struct RootFrame {
    ui::Entity<TerminalPane> pane;
    ui::AnyElement render(ui::Window&, ui::Context<RootFrame>&)
    {
        return ui::into_element(ui::div().key_context("Root").size_full().child(ui::view(pane)));
    }
};

enum class Frame : bool { None, Root };

// An 800x480 window showing `pane` focused, alone or inside a RootFrame.
inline ui::test::TestWindow open_pane_window(ui::test::TestAppContext& cx, ui::Entity<TerminalPane> const& pane,
                                             Frame frame)
{
    return cx.open_window({ 800, 480 }, 1, [&pane, frame](ui::Window& w, ui::App& app) {
        pane.read(app).focus_handle().focus(w);
        if (frame == Frame::None)
            return ui::make_view(pane);
        auto root = app.new_entity<RootFrame>([&](ui::Context<RootFrame>&) { return RootFrame { pane }; });
        return ui::make_view(root);
    });
}

// A pane running a plain /bin/sh, alone and focused in its window.
class PlainShPane : public ::testing::Test {
protected:
    PlainShPane()
    {
        config = plain_sh_config();
        theme = theme_for(*config);
        pane = TerminalPane::create(cx.app(), { config, theme, "/tmp", std::nullopt, nullptr });
        window.emplace(open_pane_window(cx, pane, Frame::None));
        cx.run_until_parked();
    }

    ui::test::TestAppContext cx;
    std::shared_ptr<config::Config const> config;
    std::shared_ptr<config::Theme const> theme;
    ui::Entity<TerminalPane> pane;
    std::optional<ui::test::TestWindow> window;
};

}
