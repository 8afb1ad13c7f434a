// The settings watcher: its filter, and one reload signal per save on a real directory.

#include "config/reload.hpp"
#include "config/watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdlib.h>
#include <thread>

namespace quorvex::config {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Covers how a change on disk becomes a reload signal, and what a reload then finds changed. The
// handler is first fed hand-made batches, so its filter is tested without timing. The fixture then
// watches a real temporary directory: its callback counts signals under a mutex, and
// signals_after() waits on that count. The last test compares configurations in memory and needs
// no watcher.
TEST(WatchHandler, AtMostOneSignalPerBatchNamingTheFile)
{
    int signals = 0;
    WatchHandler handler("config.toml", [&] {
        ++signals;
        return true;
    });
    auto batch = [](std::initializer_list<char const*> paths) {
        std::vector<sys::WatchEvent> events;
        for (auto const* path : paths)
            events.push_back({ path });
        return sys::WatchBatch(std::move(events));
    };

    handler(batch({ "/a/config.toml.bak", "/a/other", "/a/.." }));
    EXPECT_EQ(signals, 0);
    // Two paths match, yet the count rises by one. Only the last path component is compared, so
    // the same name in another directory matches too.
    handler(batch({ "/a/config.toml.tmp", "/elsewhere/config.toml", "/a/config.toml" }));
    EXPECT_EQ(signals, 1);
    // A failed batch carries no paths and gives no signal; the count is cumulative and stays at 1.
    handler(sys::WatchBatch(std::unexpected(sys::Error("overflow"))));
    EXPECT_EQ(signals, 1);
    handler(batch({}));
    EXPECT_EQ(signals, 1);
}

TEST(WatchHandler, StopsSendingOnceTheReceiverIsGone)
{
    int attempts = 0;
    // Returning false tells the handler that the receiver is gone, so the second matching batch
    // must not call it again.
    WatchHandler handler("config.toml", [&] {
        ++attempts;
        return false;
    });
    handler(sys::WatchBatch(std::vector<sys::WatchEvent> { { "config.toml" } }));
    handler(sys::WatchBatch(std::vector<sys::WatchEvent> { { "config.toml" } }));
    EXPECT_EQ(attempts, 1);
}

// Each path lacks one thing: a directory part, a file name, or a directory that exists.
TEST(WatchSettings, NeedsADirectoryAndAName)
{
    EXPECT_FALSE(watch_settings("config.toml", [] { return true; }));
    EXPECT_FALSE(watch_settings("/tmp/", [] { return true; }));
    EXPECT_FALSE(watch_settings("/nonexistent/qv/config.toml", [] { return true; }));
}

class SettingsWatcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "qv-settings-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable buffer rather than a literal.
        m_directory = ::mkdtemp(pattern.data());
        write("config.toml", "[font]\n");
        m_watcher = watch_settings(m_directory / "config.toml", [this] {
            std::lock_guard lock(m_mutex);
            ++m_signals;
            m_arrived.notify_all();
            return true;
        });
        ASSERT_TRUE(m_watcher);
    }
    void TearDown() override
    {
        // Watching ends before the directory is removed, so the clean-up is not itself watched.
        m_watcher.reset();
        fs::remove_all(m_directory);
    }

    void write(std::string_view name, std::string_view text) const
    {
        // The temporary stream closes at the end of the statement, so the text is written out
        // before this returns.
        std::ofstream(m_directory / name, std::ios::binary) << text;
    }
    fs::path path(std::string_view name) const { return m_directory / name; }

    // The signals of one save: waits for the first, then long enough for a second to show.
    int signals_after(int expected)
    {
        // The waits release the mutex, which lets the callback count. With expected 0 the first
        // wait returns at once and the second watches for three debounce periods; the exchange
        // then zeroes the count for the next call.
        std::unique_lock lock(m_mutex);
        m_arrived.wait_for(lock, 5s, [&] { return m_signals >= expected; });
        m_arrived.wait_for(lock, settings_debounce * 3, [&] { return m_signals > expected; });
        return std::exchange(m_signals, 0);
    }

private:
    fs::path m_directory;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    int m_signals { 0 };
    // Declared last and so destroyed first, before the mutex and condition variable its callback
    // uses.
    std::unique_ptr<sys::DirectoryWatcher> m_watcher;
};

TEST_F(SettingsWatcher, SaveGivesOneSignal)
{
    write("config.toml", "[font]\nsize = 13\n");
    EXPECT_EQ(signals_after(1), 1);
}

TEST_F(SettingsWatcher, SaveByRenameGivesOneSignal)
{
    write("config.toml.swp", "[font]\nsize = 13\n");
    ASSERT_EQ(std::rename(path("config.toml.swp").c_str(), path("config.toml").c_str()), 0);
    EXPECT_EQ(signals_after(1), 1);
}

TEST_F(SettingsWatcher, BurstOfWritesGivesOneSignal)
{
    for (int i = 0; i < 6; ++i) {
        write("config.toml", "[font]\nsize = " + std::to_string(10 + i) + "\n");
        // Six pauses of a twentieth add up to about 0.3 of the debounce period, so the writes
        // should fall into one signal.
        std::this_thread::sleep_for(settings_debounce / 20);
    }
    EXPECT_EQ(signals_after(1), 1);
}

TEST_F(SettingsWatcher, OtherFilesGiveNone)
{
    write("config.toml.bak", "[font]\n");
    write("notes.txt", "x");
    fs::create_directory(path("sub"));
    EXPECT_EQ(signals_after(0), 0);
}

TEST(CompareForReload, NotesWhatDiffers)
{
    Config const current;
    EXPECT_FALSE(compare_for_reload(current, current).any);

    // Each copy differs from the defaults in one place, so a flag set by the wrong section would
    // show.
    Config font = current;
    font.font.size = 20.0f;
    auto const font_changes = compare_for_reload(current, font);
    EXPECT_TRUE(font_changes.any);
    EXPECT_FALSE(font_changes.shell_or_prompt);
    EXPECT_FALSE(font_changes.keymap);
    EXPECT_FALSE(font_changes.tree_width);

    Config shell = current;
    shell.shell.scrollback = 5;
    EXPECT_TRUE(compare_for_reload(current, shell).shell_or_prompt);
    Config prompt = current;
    prompt.prompt.segments.pop_back();
    EXPECT_TRUE(compare_for_reload(current, prompt).shell_or_prompt);
    Config keymap = current;
    keymap.keymap.terminal["ctrl-a"] = "";
    EXPECT_TRUE(compare_for_reload(current, keymap).keymap);
    Config tree = current;
    tree.tree.width = 300.0f;
    EXPECT_TRUE(compare_for_reload(current, tree).tree_width);
}

}
}
