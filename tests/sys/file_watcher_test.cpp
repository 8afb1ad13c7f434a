// The debounced directory watcher on a real temporary directory.

#include "sys/file_watcher.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>
#include <stdlib.h>

namespace sys {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto debounce = 100ms;

class Watched : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "qv-watch-XXXXXX").string();
        m_directory = ::mkdtemp(pattern.data());
        watch(debounce);
    }
    // (Re)starts the watcher with another debounce.
    void watch(std::chrono::milliseconds debounce)
    {
        m_watcher.reset();
        m_debounce = debounce;
        auto watcher = DirectoryWatcher::start(m_directory, debounce, [this](WatchBatch batch) {
            std::lock_guard lock(m_mutex);
            m_batches.push_back(std::move(batch));
            m_arrived.notify_all();
        });
        ASSERT_TRUE(watcher) << watcher.error().message();
        m_watcher = std::move(*watcher);
    }
    void TearDown() override
    {
        m_watcher.reset();
        fs::remove_all(m_directory);
    }

    fs::path path(std::string_view name) const { return m_directory / name; }
    DirectoryWatcher& watcher() { return *m_watcher; }

    static void write(fs::path const& file, std::string_view text)
    {
        std::ofstream(file, std::ios::binary) << text;
    }

    // Waits for `count` batches, then as long again as a late batch could take to settle.
    std::vector<WatchBatch> batches_after_quiet(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        m_arrived.wait_for(lock, 5s, [&] { return m_batches.size() >= count; });
        m_arrived.wait_for(lock, m_debounce * 4, [&] { return m_batches.size() > count; });
        return std::move(m_batches);
    }

    std::size_t batches_so_far()
    {
        std::lock_guard lock(m_mutex);
        return m_batches.size();
    }

    static std::vector<fs::path> paths_of(WatchBatch const& batch)
    {
        std::vector<fs::path> paths;
        for (auto const& event : batch.value())
            paths.push_back(event.path);
        return paths;
    }

private:
    fs::path m_directory;
    std::chrono::milliseconds m_debounce { debounce };
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<WatchBatch> m_batches;
    std::unique_ptr<DirectoryWatcher> m_watcher;
};

TEST_F(Watched, BurstOfWritesSettlesIntoOneBatch)
{
    // Back to back, and with a longer debounce than the other tests: on a loaded machine the
    // writing thread can be descheduled for longer than 100 ms between two writes.
    watch(500ms);
    for (int i = 0; i < 5; ++i)
        write(path("a.txt"), std::string(i + 1, 'x'));
    auto const batches = batches_after_quiet(1);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(paths_of(batches[0]), std::vector<fs::path> { path("a.txt") });
}

TEST_F(Watched, SaveByRenameReportsBothNamesInOrder)
{
    write(path("a.txt.tmp"), "new");
    ASSERT_EQ(std::rename(path("a.txt.tmp").c_str(), path("a.txt").c_str()), 0);
    // Normally one batch; a thread descheduled between the two events may split it in two.
    std::vector<fs::path> paths;
    for (auto const& batch : batches_after_quiet(1))
        for (auto const& changed : paths_of(batch))
            paths.push_back(changed);
    EXPECT_EQ(paths, (std::vector<fs::path> { path("a.txt.tmp"), path("a.txt") }));
}

TEST_F(Watched, RemovalCountsAndNothingHappensWithoutChanges)
{
    EXPECT_TRUE(batches_after_quiet(0).empty());
    write(path("b"), "1");
    ASSERT_EQ(batches_after_quiet(1).size(), 1u);
    fs::remove(path("b"));
    auto const batches = batches_after_quiet(1);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(paths_of(batches[0]), std::vector<fs::path> { path("b") });
}

TEST_F(Watched, MoreDirectoriesComeAndGo)
{
    fs::create_directory(path("sub"));
    EXPECT_EQ(batches_after_quiet(1).size(), 1u); // the new directory itself
    ASSERT_TRUE(watcher().watch(path("sub")));
    write(path("sub/x"), "1");
    auto batches = batches_after_quiet(1);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(paths_of(batches[0]), std::vector<fs::path> { path("sub/x") });

    ASSERT_TRUE(watcher().unwatch(path("sub")));
    EXPECT_FALSE(watcher().unwatch(path("sub")));
    write(path("sub/y"), "1");
    EXPECT_TRUE(batches_after_quiet(0).empty());
    EXPECT_FALSE(watcher().watch(path("missing")));
}

// Regression: a file rewritten more often than the debounce interval never settled, so nothing
// was reported for as long as the writes went on.
TEST_F(Watched, ChangesThatNeverPauseAreReportedAfterTheLongestDelay)
{
    watch(50ms); // reported at the latest 200 ms after the first write
    bool reported_while_writing = false;
    for (int i = 0; i < 60 && !reported_while_writing; ++i) {
        write(path("log"), std::to_string(i));
        std::this_thread::sleep_for(10ms);
        reported_while_writing = batches_so_far() > 0;
    }
    EXPECT_TRUE(reported_while_writing);
}

TEST_F(Watched, NamesScopeHearsOnlyEntriesComingAndGoing)
{
    write(path("existing"), "1");
    ASSERT_EQ(batches_after_quiet(1).size(), 1u);
    ASSERT_TRUE(watcher().watch(path(""), WatchScope::Names));
    write(path("existing"), "2");
    EXPECT_TRUE(batches_after_quiet(0).empty()) << "a rewrite woke a names-only watch";
    write(path("new"), "1");
    fs::remove(path("existing"));
    std::vector<fs::path> paths;
    for (auto const& batch : batches_after_quiet(1))
        for (auto const& changed : paths_of(batch))
            paths.push_back(changed);
    EXPECT_EQ(paths, (std::vector<fs::path> { path("new"), path("existing") }));

    ASSERT_TRUE(watcher().watch(path(""), WatchScope::Everything));
    write(path("new"), "2");
    EXPECT_EQ(batches_after_quiet(1).size(), 1u);
}

TEST(DirectoryWatcher, RefusesAMissingDirectory)
{
    auto watcher = DirectoryWatcher::start("/nonexistent/qv-watch", 10ms, [](WatchBatch) {});
    EXPECT_FALSE(watcher);
}

}
}
