// The drawer's file tree: one listing of 5,000 entries read, sorted and flattened (goal 20 ms; the
// same directory through `ls -f | sort` alongside), the git status refresh of a 20,000-file
// repository beside plain `git status --porcelain` and the tree's frame time while that refresh
// runs in the background (goal 4 ms), scrolling a fully expanded tree of 100,000 rows (goal 4 ms a
// frame), a burst of 10,000 file creations in a watched directory: how many reloads it causes
// and the longest main-thread step it costs (goal under 16 ms), and that step on its own: merging
// a listing of 5,000 entries, new to the tree or already shown.

#include "resources/fonts.hpp"
#include "sys/process.hpp"
#include "tree/file_tree.hpp"
#include "ui/test/test_platform.hpp"
#include "ui/ui.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdlib.h>
#include <thread>
#include <time.h>

namespace {

namespace fs = std::filesystem;
using namespace quorvex;
using Clock = std::chrono::steady_clock;

fs::path scratch(std::string const& name)
{
    std::string pattern = (fs::temp_directory_path() / ("qv-tree-bench-" + name + "-XXXXXX")).string();
    return ::mkdtemp(pattern.data());
}

void fill(fs::path const& directory, int count, std::string const& prefix = "file")
{
    fs::create_directories(directory);
    for (int i = 0; i < count; ++i)
        std::ofstream(directory / (prefix + std::to_string(i) + ".txt"));
}

bool sh(fs::path const& directory, std::string const& script)
{
    auto result = sys::run_process({ .program = "sh", .arguments = { "-c", "cd \"$0\" && " + script, directory.string() } });
    return result && result->succeeded();
}

struct Window {
    ui::test::TestAppContext cx;
    std::optional<ui::test::TestWindow> window;
    ui::Entity<tree::FileTree> tree;

    Window(fs::path const& root, bool watch)
    {
        for (auto const& face : resources::default_font_faces())
            (void)cx.app().text_system().add_font_face(resources::default_font_family, face.bold, face.italic, face.data);
        auto config = std::make_shared<config::Config const>();
        auto theme = std::make_shared<config::Theme const>(config::theme::resolve_theme(config->colors, config::Appearance::Dark));
        window.emplace(cx.open_window({ 300, 1000 }, 1, [&](ui::Window&, ui::App& app) {
            tree = tree::FileTree::create(app, tree::FileTreeOptions { config, theme, root, {}, watch, false });
            return ui::make_view(tree);
        }));
        cx.run_until_parked();
    }
    void frame()
    {
        cx.app().notify(tree.id());
        window->window().draw_if_needed();
    }
};

void list_sort_flatten(benchmark::State& state, int entries)
{
    auto const directory = scratch("list");
    fill(directory, entries);
    for (auto _ : state) {
        auto listing = tree::read_dir(directory, true);
        tree::NodeMap nodes = std::move(listing.nodes);
        tree::TreeNode root;
        root.is_dir = root.expanded = true;
        root.children = std::move(listing.paths);
        nodes.emplace(tree::path_key(directory), std::move(root));
        std::vector<tree::TreeRow> rows;
        tree::flatten_rows(directory, nodes, false, 0, rows);
        benchmark::DoNotOptimize(rows.data());
    }
    fs::remove_all(directory);
}
void BM_ListSortFlatten5000(benchmark::State& state) { list_sort_flatten(state, 5000); }
BENCHMARK(BM_ListSortFlatten5000)->Unit(benchmark::kMillisecond);
// A folder of 100,000 entries: read whole on the background pool, shown capped at 5,000.
void BM_ListSortFlatten100000(benchmark::State& state) { list_sort_flatten(state, 100000); }
BENCHMARK(BM_ListSortFlatten100000)->Unit(benchmark::kMillisecond);

void BM_LsSortReference5000(benchmark::State& state)
{
    auto const directory = scratch("ls");
    fill(directory, 5000);
    for (auto _ : state)
        sh(directory, "ls -f | sort > /dev/null");
    fs::remove_all(directory);
}
BENCHMARK(BM_LsSortReference5000)->Unit(benchmark::kMillisecond);

// The main thread's share of a reload: merging a listing of 5,000 entries over the same 5,000
// already shown (what each watcher batch of a burst costs), rows rebuilt included.
void BM_MergeListing5000(benchmark::State& state)
{
    auto const directory = scratch("merge");
    fill(directory, 5000);
    Window w(directory, false);
    auto const listing = tree::read_dir(directory, true);
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = listing;
        state.ResumeTiming();
        w.tree.update(w.cx.app(), [&](tree::FileTree& t, tree::FileTree::Cx& c) { t.merge_listing(directory, std::move(copy), c); });
    }
    state.counters["rows"] = double(w.tree.read(w.cx.app()).rows().size());
    w.window.reset();
    fs::remove_all(directory);
}
BENCHMARK(BM_MergeListing5000)->Unit(benchmark::kMillisecond);

// The first listing of a burst: 5,000 entries new to the tree.
void BM_MergeNewListing5000(benchmark::State& state)
{
    auto const directory = scratch("merge-new");
    fill(directory, 5000);
    auto const empty = scratch("merge-empty");
    auto const listing = tree::read_dir(directory, true);
    for (auto _ : state) {
        state.PauseTiming();
        auto w = std::make_unique<Window>(empty, false);
        auto copy = listing;
        state.ResumeTiming();
        w->tree.update(w->cx.app(), [&](tree::FileTree& t, tree::FileTree::Cx& c) { t.merge_listing(empty, std::move(copy), c); });
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
    }
    fs::remove_all(directory);
    fs::remove_all(empty);
}
BENCHMARK(BM_MergeNewListing5000)->Unit(benchmark::kMillisecond);

struct Repository {
    fs::path root = scratch("repo");
    Repository()
    {
        for (int d = 0; d < 100; ++d)
            fill(root / ("dir" + std::to_string(d)), 200);
        sh(root, "git init -q && git add -A && git -c user.name=b -c user.email=b@e commit -qm all "
                 "&& for d in 1 2 3 4 5; do for f in 1 2 3 4 5 6 7 8 9; do echo x >> dir$d/file$f.txt; done; done "
                 "&& touch dir7/new1 dir7/new2");
    }
    ~Repository() { fs::remove_all(root); }
};

Repository& repository()
{
    static Repository repo;
    return repo;
}

void BM_GitStatusRefresh20000(benchmark::State& state)
{
    auto const& root = repository().root;
    std::size_t entries = 0;
    for (auto _ : state) {
        auto map = git::git_status(root);
        entries = map ? map->size() : 0;
    }
    state.counters["entries"] = double(entries);
}
BENCHMARK(BM_GitStatusRefresh20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainGitStatus20000(benchmark::State& state)
{
    auto const& root = repository().root;
    for (auto _ : state)
        sh(root, "git status --porcelain > /dev/null");
}
BENCHMARK(BM_PlainGitStatus20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TreeFrameDuringGitRefresh(benchmark::State& state)
{
    auto const& root = repository().root;
    Window w(root, false);
    std::atomic<bool> stop { false };
    std::thread refresher([&] {
        while (!stop)
            benchmark::DoNotOptimize(git::git_status(root));
    });
    for (auto _ : state)
        w.frame();
    stop = true;
    refresher.join();
}
BENCHMARK(BM_TreeFrameDuringGitRefresh)->Unit(benchmark::kMillisecond);

void BM_Scroll100000Rows(benchmark::State& state)
{
    // 100 expanded directories of 1,000 entries each, put straight into the cache.
    auto const root = scratch("rows");
    Window w(root, false);
    w.tree.update(w.cx.app(), [&](tree::FileTree& t, tree::FileTree::Cx& c) {
        std::vector<fs::path> top;
        for (int d = 0; d < 100; ++d) {
            fs::path const dir = root / ("dir" + std::to_string(d));
            top.push_back(dir);
            tree::TreeNode node;
            node.name = dir.filename().string();
            node.is_dir = node.expanded = true;
            node.children.emplace();
            for (int f = 0; f < 999; ++f) {
                fs::path const file = dir / ("file" + std::to_string(f));
                node.children->push_back(file);
                tree::TreeNode leaf;
                leaf.name = file.filename().string();
                t.m_nodes.emplace(tree::path_key(file), std::move(leaf));
            }
            t.m_nodes.emplace(tree::path_key(dir), std::move(node));
        }
        t.m_nodes[tree::path_key(root)].children = std::move(top);
        t.rebuild_rows(c);
    });
    w.cx.run_until_parked();
    auto const rows = w.tree.read(w.cx.app()).rows().size();
    float offset = 0;
    for (auto _ : state) {
        offset += 240;
        w.tree.read(w.cx.app()).scroll().state()->offset.y = offset;
        w.frame();
    }
    state.counters["rows"] = double(rows);
    fs::remove_all(root);
}
BENCHMARK(BM_Scroll100000Rows)->Unit(benchmark::kMillisecond);

// The main thread's own CPU time: on a loaded machine the wall time of a step also counts the
// time other processes held the processor.
double thread_cpu_ms()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

void BM_InotifyBurst10000(benchmark::State& state)
{
    for (auto _ : state) {
        auto const root = scratch("burst");
        Window w(root, true);
        auto& dispatcher = w.cx.platform().test_dispatcher();
        auto const before = w.tree.read(w.cx.app()).listings_started();
        std::thread maker([&] { fill(root, 10000); });
        // Every main-thread step timed on its own: tasks (merges of listings, the watcher's
        // batches) and frames. Background reads are not the main thread's.
        Clock::duration longest {};
        double longest_cpu_ms = 0;
        double longest_task_ms = 0;
        double longest_frame_ms = 0;
        auto const deadline = Clock::now() + std::chrono::seconds(20);
        auto quiet_since = Clock::now();
        while (Clock::now() < deadline) {
            auto const start = Clock::now();
            auto const cpu_start = thread_cpu_ms();
            bool const ran = dispatcher.run_one();
            auto const cpu_task = thread_cpu_ms();
            w.window->window().draw_if_needed();
            longest = std::max(longest, Clock::now() - start);
            longest_cpu_ms = std::max(longest_cpu_ms, thread_cpu_ms() - cpu_start);
            longest_task_ms = std::max(longest_task_ms, cpu_task - cpu_start);
            longest_frame_ms = std::max(longest_frame_ms, thread_cpu_ms() - cpu_task);
            if (ran) {
                quiet_since = Clock::now();
                continue;
            }
            bool const full = w.tree.read(w.cx.app()).rows().size() >= 5001;
            if (full && !maker.joinable() && Clock::now() - quiet_since > std::chrono::seconds(1))
                break;
            if (maker.joinable() && full)
                maker.join();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (maker.joinable())
            maker.join();
        state.counters["reloads"] = double(w.tree.read(w.cx.app()).listings_started() - before);
        state.counters["longest_main_ms"] = std::chrono::duration<double, std::milli>(longest).count();
        state.counters["longest_main_cpu_ms"] = longest_cpu_ms;
        state.counters["longest_task_cpu_ms"] = longest_task_ms;
        state.counters["longest_frame_cpu_ms"] = longest_frame_ms;
        w.window.reset();
        w.tree = {};
        fs::remove_all(root);
    }
}
BENCHMARK(BM_InotifyBurst10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}

BENCHMARK_MAIN();
