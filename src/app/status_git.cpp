// The status bar's git facts for the active pane's directory: a refresh every 3 s and whenever
// the active pane or its directory changes, each query a background job. At most one query of a
// window runs at a time: a refresh asked for meanwhile runs when it ends, so a slow repository
// cannot pile up git processes. A result for a directory that is no longer the active pane's is
// dropped.
//
// An idle window must cost next to nothing, and git processes every 3 s do not: each query
// first takes the repository's stamp (a hash of the metadata of its head, index, refs and tracked
// files, git/stamp.hpp) and asks for git's answer only when the stamp differs from the one behind
// the facts shown, or when git last answered a minute ago (a change the stamp cannot see, such as
// a configuration file included from elsewhere, shows within that minute). The answer is the
// repository's, shared with the file tree (git/poll.hpp): one git run serves both. A query that found the
// stamp unchanged does not even wake the main thread: it marks its run finished, and the next
// refresh sees that. Only a refresh asked for while it ran makes it report back, so that the
// asked-for query starts at once.
//
// Outside any repository nothing is polled: an idle window outside one must not wake at all. A
// repository can still appear there at any time: the end of a command in the active pane asks at
// once (`git init`, `git clone`), as do a new directory and another active pane, and the
// directory itself is watched for a `.git` made by another program. A repository made in one of
// its parents by another program shows at the next of those. Each query outside only looks for
// a `.git` in the directory and its parents (a few stat calls, git/stamp.hpp's
// `inside_repository`) and runs no git; while the last facts shown were "outside" too, it ends
// without waking the main thread, as an unchanged stamp does inside a repository.
//
// A repository is outside content: the query runs nothing it names (git/query.hpp). Its dirty
// mark comes from git status only where the repository's own configuration names no filter
// driver, checked afresh before every status, whatever the stamp says.

#include "app/path_text.hpp"
#include "app/quorvex.hpp"
#include "git/poll.hpp"

#include <algorithm>

namespace quorvex::app {

namespace {

using Cx = ui::Context<Quorvex>;

constexpr auto poll_period = std::chrono::seconds(3);
constexpr auto longest_trust_in_a_stamp = std::chrono::seconds(60);
// A `git init` writes a few dozen entries under `.git` at once; one refresh follows them.
constexpr auto watch_debounce = std::chrono::milliseconds(200);

// One background query, the answer left out when the stamp said nothing changed.
struct StatusGitQuery {
    git::RepositoryPoll poll;
    std::optional<StatusGitInfo> result;
};

}

void Quorvex::refresh_status_git()
{
    // Before the first frame (a pane reporting its first directory, say) the query waits: the
    // first frame's hook starts it.
    if (!m_app || !m_model || !m_config->status_bar.enabled || !m_first_frame_drawn)
        return;
    auto directory = pane_cwd(m_model->active_pane());
    if (!directory)
        return;
    // Unless the last query found nothing new and ended without a word.
    if (m_status_git_running && m_status_git_run->ask_for_report()) {
        m_status_git_rerun = true;
        return;
    }
    m_status_git_running = true;
    m_status_git_run = std::make_shared<ui::QuietRun>();
    std::optional<std::uint64_t> known_stamp;
    if (m_status_git_stamp && m_app->now() - m_status_git_asked < longest_trust_in_a_stamp)
        known_stamp = m_status_git_stamp;
    // The facts shown say "outside" (no segment), whichever directory they were taken for; a
    // query that finds another directory outside still reports back, so that the watcher follows.
    bool const known_outside = m_status_git_outside
        && (!m_status_git_watcher || same_directory(m_status_git_watched, *directory));
    m_status_git_query = m_app->background_unless_empty<StatusGitQuery>(
        [directory = *directory, known_stamp, known_outside, now = m_app->now(),
         run = m_status_git_run]() -> std::optional<StatusGitQuery> {
            StatusGitQuery query;
            query.poll = git::poll_repository(directory, git::PollScope::Tracked, known_stamp, now,
                                              longest_trust_in_a_stamp);
            bool const nothing_new = query.poll.unchanged || (query.poll.outside && known_outside);
            if (nothing_new && run->end_quietly())
                return std::nullopt;
            if (query.poll.answer)
                query.result = query.poll.answer->info;
            return query;
        },
        [self = m_self, directory = *directory](StatusGitQuery query, ui::App& app) {
            self.update(app, [&](Quorvex& root, Cx& cx) {
                if (query.poll.unchanged) {
                    root.m_status_git_running = false;
                    if (root.m_status_git_rerun) {
                        root.m_status_git_rerun = false;
                        root.refresh_status_git();
                    }
                    return;
                }
                // The stamp stands for the facts only when they are taken: a dropped answer
                // (another directory by now) leaves the next query to run git.
                auto const current = root.pane_cwd(root.m_model->active_pane());
                bool const applied = current && same_directory(*current, directory);
                root.m_status_git_stamp = applied ? query.poll.stamp : std::nullopt;
                root.m_status_git_asked = query.poll.answer ? query.poll.answered_at : app.now();
                if (applied) {
                    root.m_status_git_outside = query.poll.outside;
                    if (query.poll.outside) {
                        root.m_status_git_poll = {};
                        root.watch_status_git_directory(directory, cx);
                    } else {
                        root.m_status_git_watcher.reset();
                        root.m_status_git_watch_loop = {};
                        root.m_status_git_watched.clear();
                        if (!root.m_status_git_poll.is_attached())
                            root.poll_status_git(cx);
                    }
                }
                root.apply_status_git(directory, std::move(query.result), cx);
            });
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
            // An answer of "outside" stops the poll; a query that finds the directory inside a
            // repository starts it again.
            if (root.m_status_git_outside)
                root.m_status_git_poll = {};
            else
                root.poll_status_git(c);
        });
    });
}

void Quorvex::watch_status_git_directory(std::filesystem::path const& directory, Cx& cx)
{
    if (m_status_git_watcher && m_status_git_watched == directory)
        return;
    m_status_git_watcher.reset();
    m_status_git_watch_loop = {};
    m_status_git_watched.clear();
    auto [sender, receiver] = ui::channel<bool>();
    auto watcher = sys::DirectoryWatcher::start_empty(watch_debounce, [sender = std::move(sender)](sys::WatchBatch batch) mutable {
        // Only a `.git` appearing or going wakes the main thread (a lost event might have been
        // one); every other entry of the directory is no concern of the status bar.
        bool const repository = !batch || std::ranges::any_of(*batch, [](sys::WatchEvent const& event) {
            return event.path.filename() == ".git";
        });
        if (repository)
            sender.send(true);
    });
    // Without a watcher the directory is polled as inside one.
    if (!watcher || !(*watcher)->watch(directory, sys::WatchScope::Names)) {
        if (!m_status_git_poll.is_attached())
            poll_status_git(cx);
        return;
    }
    m_status_git_watcher = std::move(*watcher);
    m_status_git_watched = directory;
    m_status_git_watch_loop = cx.app().listen<bool>(std::move(receiver),
        [self = m_self](ui::Receiver<bool>& rx, ui::App& app) {
            bool any = false;
            while (rx.try_recv())
                any = true;
            if (!any)
                return true;
            return self.update(app, [](Quorvex& root, Cx&) { root.refresh_status_git(); });
        });
}

}
