// The status bar's git facts for the active pane's directory: a refresh every 3 s and whenever
// the active pane or its directory changes, each query a background job. At most one query of a
// window runs at a time: a refresh asked for meanwhile runs when it ends, so a slow repository
// cannot pile up git processes. A result for a directory that is no longer the active pane's is
// dropped.

#include "app/path_text.hpp"
#include "app/quorvex.hpp"

namespace quorvex::app {

namespace {

using Cx = ui::Context<Quorvex>;

constexpr auto poll_period = std::chrono::seconds(3);

}

void Quorvex::refresh_status_git()
{
    if (!m_app || !m_model || !m_config->status_bar.enabled)
        return;
    auto directory = pane_cwd(m_model->active_pane());
    if (!directory)
        return;
    if (m_status_git_running) {
        m_status_git_rerun = true;
        return;
    }
    m_status_git_running = true;
    m_status_git_query = m_app->background<std::optional<StatusGitInfo>>(
        [directory = *directory] { return status_git_info(directory); },
        [self = m_self, directory = *directory](std::optional<StatusGitInfo> result, ui::App& app) {
            self.update(app, [&](Quorvex& root, Cx& cx) { root.apply_status_git(directory, std::move(result), cx); });
        });
}

void Quorvex::apply_status_git(std::filesystem::path const& directory, std::optional<StatusGitInfo> result, Cx& cx)
{
    m_status_git_running = false;
    auto const current = pane_cwd(m_model->active_pane());
    bool const still_active = current && same_directory(*current, directory);
    // No branch reads like no facts: the bar shows no git segment for either.
    if (result && result->branch.empty())
        result.reset();
    if (still_active && result != m_status_git) {
        m_status_git = std::move(result);
        cx.notify();
    }
    if (m_status_git_rerun || !still_active) {
        m_status_git_rerun = false;
        refresh_status_git();
    }
}

void Quorvex::poll_status_git(Cx& cx)
{
    m_status_git_poll = cx.timer(poll_period, [](ui::WeakEntity<Quorvex> self, ui::App& app) {
        self.update(app, [](Quorvex& root, Cx& c) {
            root.refresh_status_git();
            root.poll_status_git(c);
        });
    });
}

}
