// The file finder's index of a 100,000-file tree, side by side with fd (Debian's fd-find) listing
// the same tree with the same rules: regular files only, hidden names skipped, the repository's
// .gitignore honoured, no link followed. Goal: no slower than fd. The tree is built once in the
// temporary directory (a git repository with a .gitignore that hides one directory in ten).
#include "app/file_index.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

fs::path const& tree()
{
    static fs::path const root = [] {
        auto root = fs::temp_directory_path() / "quorvex-bench-index-tree";
        if (fs::exists(root / ".done"))
            return root;
        fs::remove_all(root);
        fs::create_directories(root);
        std::system(("git init -q " + root.string()).c_str());
        std::ofstream(root / ".gitignore") << "ignored*/\n*.tmp\n";
        // 500 directories in two levels, 220 files each: 110,000 files, of which the ignored
        // directories and the .tmp files leave about 95,000 listed.
        for (int a = 0; a < 25; ++a) {
            for (int b = 0; b < 20; ++b) {
                auto const dir = root / ("module" + std::to_string(a)) / ((b % 10 == 9 ? "ignored" : "part") + std::to_string(b));
                fs::create_directories(dir);
                for (int f = 0; f < 220; ++f) {
                    auto const name = (dir / ("file" + std::to_string(f) + (f % 50 == 0 ? ".tmp" : ".cpp"))).string();
                    int const fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                    if (fd >= 0)
                        ::close(fd);
                }
            }
        }
        std::ofstream(root / ".done");
        return root;
    }();
    return root;
}

void BM_IndexFiles(benchmark::State& state)
{
    auto const& root = tree();
    std::size_t count = 0;
    for (auto _ : state) {
        auto files = quorvex::app::index_files(root, false, true);
        count = files.paths.size();
        benchmark::DoNotOptimize(files.paths.data());
    }
    state.counters["files"] = static_cast<double>(count);
}

// fd with its default rules (hidden skipped, ignore files honoured, links not followed), files
// only, its output thrown away; the process start is part of what it costs.
void BM_FdFind(benchmark::State& state)
{
    auto const& root = tree();
    std::string const command = "fdfind --type f . " + root.string() + " > /dev/null";
    if (std::system("command -v fdfind > /dev/null") != 0) {
        state.SkipWithError("fdfind is not installed (apt-get install fd-find)");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(std::system(command.c_str()));
}

void BM_FdFindOneThread(benchmark::State& state)
{
    auto const& root = tree();
    std::string const command = "fdfind --threads 1 --type f . " + root.string() + " > /dev/null";
    if (std::system("command -v fdfind > /dev/null") != 0) {
        state.SkipWithError("fdfind is not installed (apt-get install fd-find)");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(std::system(command.c_str()));
}

}

BENCHMARK(BM_IndexFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FdFind)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FdFindOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
