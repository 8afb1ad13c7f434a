#pragma once
// What the whole-window scenarios share: a temporary directory, and a root view opened in a
// test window whose panes run /bin/cat (a silent program that echoes nothing by itself).

#include "app/quorvex.hpp"
#include "ui/test/test_platform.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>

namespace quorvex::test {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvex-window-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path path;
};

// What the panes run: plain cat, or cat behind a request for bracketed paste, as a program that
// takes inserted paths does (an inserted path reaches a program only as a bracketed paste). The
// line discipline echoes what either reads; without echoctl the paste markers reach the
// terminal as the sequences they are, so the screen shows only the text.
enum class CatPane : bool { Plain, BracketedPaste };

// Options for a window started in `directory`, keeping its files in `directory`/cache.
inline app::QuorvexOptions cat_pane_options(std::shared_ptr<config::Config const> settings,
                                       std::filesystem::path const& directory, CatPane cat = CatPane::Plain)
{
    app::QuorvexOptions options;
    options.config = std::move(settings);
    options.directory = directory;
    options.cache_dir = directory / "cache";
    options.make_pane = [cat](ui::App& a, terminal::PaneOptions pane) {
        if (cat == CatPane::Plain)
            pane.launch_command = std::vector<std::string> { "/bin/cat" };
        else
            pane.launch_command = std::vector<std::string> {
                "/bin/sh", "-c", "stty -echoctl; printf '\\033[?2004h'; exec cat"
            };
        return terminal::TerminalPane::create(a, std::move(pane));
    };
    return options;
}

// Whether the pane's program has asked for bracketed paste yet.
inline bool asks_for_bracketed_paste(terminal::TerminalPane const& pane)
{
    auto const* session = pane.session();
    if (!session)
        return false;
    auto terminal = session->terminal()->lock();
    return terminal->has_mode(vt::Mode::BracketedPaste);
}

// Opens a 1000×600 window showing a new root view built from `options` and runs until parked.
inline ui::Entity<app::Quorvex> open_root_window(ui::test::TestAppContext& cx,
                                            std::optional<ui::test::TestWindow>& window,
                                            app::QuorvexOptions options)
{
    ui::Entity<app::Quorvex> root;
    window.emplace(cx.open_window({ 1000, 600 }, 1, [&](ui::Window& w, ui::App& a) {
        root = app::Quorvex::create(w, a, std::move(options));
        return ui::make_view(root);
    }));
    cx.run_until_parked();
    return root;
}

}
