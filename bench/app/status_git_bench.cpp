// The status bar's git facts in a repository of 20,000 files (generated once in the temporary
// directory): the wall time of one query beside plain `git status --porcelain` in the same run,
// and the window's frame time while the status bar's real refresh keeps a query running on the
// background pool (goal 4 ms a frame). The window is a root view under the ui test back end, so a
// frame is layout and paint without the GPU.
//
// The background cost of one 3 s poll that finds nothing new: inside a repository its stamp
// (the 20,000 files, and a repository of one file), outside any repository the walk up for a
// `.git` from a directory eight levels deep (goal: no more than the one-file repository's).
#include "app/quorvex.hpp"
#include "git/poll.hpp"
#include "git/query.hpp"
#include "resources/fonts.hpp"
#include "sys/process.hpp"
#include "ui/test/test_platform.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <time.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace quorvex;

bool sh(fs::path const& directory, std::string const& script)
{
    auto result = sys::run_process({ .program = "sh", .arguments = { "-c", "cd \"$0\" && " + script, directory.string() } });
    return result && result->succeeded();
}

// 100 directories of 200 files, committed, then a few changed and two new: a dirty working tree
// on a branch with an upstream one commit behind.
fs::path const& repository()
{
    static fs::path const root = [] {
        auto root = fs::temp_directory_path() / "quorvex-bench-status-git";
        if (fs::exists(root / ".done"))
            return root;
        fs::remove_all(root);
        for (int d = 0; d < 100; ++d) {
            fs::create_directories(root / ("dir" + std::to_string(d)));
            for (int f = 0; f < 200; ++f)
                std::ofstream(root / ("dir" + std::to_string(d)) / ("file" + std::to_string(f) + ".txt")) << f << '\n';
        }
        sh(root, "git init -q -b main && git add -A && git -c user.name=b -c user.email=b@e commit -qm all "
                 "&& git branch -q upstream && git branch -q -u upstream "
                 "&& echo x >> dir1/file1.txt && git -c user.name=b -c user.email=b@e commit -qam one "
                 "&& for d in 2 3 4; do echo y >> dir$d/file2.txt; done && touch dir7/new1 dir7/new2");
        std::ofstream(root / ".git" / "info" / "exclude") << ".done\n";
        std::ofstream(root / ".done");
        return root;
    }();
    return root;
}

void BM_StatusGitQuery20000(benchmark::State& state)
{
    auto const& root = repository();
    bool dirty = false;
    for (auto _ : state) {
        auto info = git::status_git_info(root);
        dirty = info && info->dirty;
    }
    state.counters["dirty"] = dirty ? 1 : 0;
}
BENCHMARK(BM_StatusGitQuery20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainGitStatus20000(benchmark::State& state)
{
    auto const& root = repository();
    for (auto _ : state)
        sh(root, "git status --porcelain > /dev/null");
}
BENCHMARK(BM_PlainGitStatus20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One poll with the stamp of the poll before it, as the status bar makes every 3 s.
void poll_finding_nothing_new(benchmark::State& state, fs::path const& directory)
{
    auto const now = std::chrono::steady_clock::now();
    auto const first = git::poll_repository(directory, git::PollScope::Tracked, std::nullopt, now, std::chrono::hours(1));
    bool nothing_new = true;
    for (auto _ : state) {
        auto poll = git::poll_repository(directory, git::PollScope::Tracked, first.stamp, now, std::chrono::hours(1));
        nothing_new = nothing_new && (poll.unchanged || poll.outside) && !poll.answer;
    }
    state.counters["nothing_new"] = nothing_new ? 1 : 0;
    double load[1] {};
    if (::getloadavg(load, 1) == 1)
        state.counters["load1"] = load[0];
}

void BM_PollUnchangedRepository20000(benchmark::State& state)
{
    poll_finding_nothing_new(state, repository() / "dir5");
}
BENCHMARK(BM_PollUnchangedRepository20000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PollUnchangedRepositoryOfOneFile(benchmark::State& state)
{
    static fs::path const root = [] {
        auto root = fs::temp_directory_path() / "quorvex-bench-status-git-one";
        fs::remove_all(root);
        fs::create_directories(root);
        std::ofstream(root / "file") << "one\n";
        sh(root, "git init -q -b main && git add file && git -c user.name=b -c user.email=b@e commit -qm one");
        return root;
    }();
    poll_finding_nothing_new(state, root);
}
BENCHMARK(BM_PollUnchangedRepositoryOfOneFile)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PollOutsideRepository(benchmark::State& state)
{
    static fs::path const deep = [] {
        auto deep = fs::temp_directory_path() / "quorvex-bench-status-git-outside" / "a" / "b" / "c" / "d" / "e" / "f" / "g";
        fs::create_directories(deep);
        return deep;
    }();
    poll_finding_nothing_new(state, deep);
}
BENCHMARK(BM_PollOutsideRepository)->Unit(benchmark::kMicrosecond)->UseRealTime();

double thread_cpu_ms()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

void BM_FrameDuringStatusGitPoll(benchmark::State& state)
{
    auto const& root = repository();
    ui::test::TestAppContext cx;
    for (auto const& face : resources::default_font_faces())
        (void)cx.app().text_system().add_font_face(resources::default_font_family, face.bold, face.italic, face.data);
    auto settings = std::make_shared<config::Config>();
    settings->status_bar.enabled = true;
    settings->tree.open_on_startup = false;
    settings->notifications.enabled = false;
    settings->cursor.blink = false;
    auto cache = fs::temp_directory_path() / "quorvex-bench-status-git-cache";
    fs::create_directories(cache);
    app::QuorvexOptions options;
    options.config = settings;
    options.directory = root;
    options.cache_dir = cache;
    options.make_pane = [](ui::App& a, terminal::PaneOptions pane) {
        pane.launch_command = std::vector<std::string> { "/bin/cat" };
        return terminal::TerminalPane::create(a, std::move(pane));
    };
    ui::Entity<app::Quorvex> view;
    auto window = cx.open_window({ 1400, 900 }, 1, [&](ui::Window& w, ui::App& a) {
        view = app::Quorvex::create(w, a, std::move(options));
        return ui::make_view(view);
    });
    cx.run_until_parked();
    auto& dispatcher = cx.platform().test_dispatcher();
    double longest_cpu_ms = 0;
    std::size_t frames_while_running = 0;
    for (auto _ : state) {
        // The status bar's own refresh: it starts a query unless one runs, and its answer comes
        // back as a main-thread task taken here like any other.
        view.update(cx.app(), [](app::Quorvex& q, ui::Context<app::Quorvex>&) { q.refresh_status_git(); });
        while (dispatcher.run_one()) { }
        auto const start = thread_cpu_ms();
        cx.app().notify(view.id());
        window.window().draw_if_needed();
        longest_cpu_ms = std::max(longest_cpu_ms, thread_cpu_ms() - start);
        ++frames_while_running;
    }
    state.counters["longest_frame_cpu_ms"] = longest_cpu_ms;
    state.counters["frames"] = double(frames_while_running);
    state.counters["branch_shown"] = view.read(cx.app()).status_git() ? 1 : 0;
}
BENCHMARK(BM_FrameDuringStatusGitPoll)->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
