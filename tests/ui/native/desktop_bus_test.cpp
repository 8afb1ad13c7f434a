// The desktop's light or dark appearance, read over a private session bus from a stand-in for the
// desktop portal's settings interface; revealing a path through a stand-in file manager.

#include "../../e2e/session_bus.hpp"

#include "ui/native/desktop_bus.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ui {
namespace {

TEST(DesktopBus, ConnectingReadsTheAppearanceTheDesktopShowsNow)
{
    if (!e2e::have_tool("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is needed";
    e2e::SessionBus bus("desktop");
    ASSERT_TRUE(bus.ok());

    struct Case {
        std::optional<std::uint32_t> scheme; // none: no portal on the bus
        WindowAppearance expected;
    };
    for (auto const& c : { Case { 1, WindowAppearance::Dark }, Case { 2, WindowAppearance::Light },
                           Case { std::nullopt, WindowAppearance::Light } }) {
        std::optional<e2e::FakePortal> portal;
        if (c.scheme) {
            portal.emplace(*c.scheme);
            ASSERT_TRUE(portal->ready());
        }
        DesktopBus desktop;
        desktop.connect();
        EXPECT_GE(desktop.fd(), 0);
        EXPECT_EQ(desktop.appearance(), c.expected) << "colour scheme " << c.scheme.value_or(0);
    }
}

// A portal that hangs held the first read (and the first window) for the call's whole timeout,
// and an answer after that was dropped: the desktop's dark theme never came.
TEST(DesktopBus, APortalSlowToAnswerHoldsTheFirstReadOnlyBrieflyAndItsAnswerIsAChange)
{
    if (!e2e::have_tool("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is needed";
    e2e::SessionBus bus("desktop-held");
    ASSERT_TRUE(bus.ok());
    e2e::FakePortal portal(1, e2e::FakePortal::Answer::WhenReleased);
    ASSERT_TRUE(portal.ready());

    using namespace std::chrono_literals;
    DesktopBus desktop;
    int changes = 0;
    desktop.on_appearance_changed([&] { ++changes; });
    auto const asked = std::chrono::steady_clock::now();
    desktop.connect(50ms);
    EXPECT_EQ(desktop.appearance(), WindowAppearance::Light);
    // Its own wait and a loaded machine's slack: far below what a held call waited.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 250ms);
    EXPECT_EQ(changes, 0);

    portal.release();
    auto const until = std::chrono::steady_clock::now() + 5s;
    while (changes == 0 && std::chrono::steady_clock::now() < until) {
        pollfd fd { desktop.fd(), desktop.events(), 0 };
        ::poll(&fd, 1, 100);
        desktop.process();
    }
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(desktop.appearance(), WindowAppearance::Dark);
}


// Answers org.freedesktop.FileManager1.ShowItems `delay` after each call, on a thread of its own,
// like a file manager that D-Bus starts for the call.
class SlowFileManager {
public:
    explicit SlowFileManager(std::chrono::milliseconds delay)
        : m_delay(delay)
    {
        if (sd_bus_open_user(&m_bus) < 0) {
            m_bus = nullptr;
            return;
        }
        static sd_bus_vtable const methods[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("ShowItems", "ass", "", &SlowFileManager::show_items, 0),
            SD_BUS_VTABLE_END,
        };
        m_ready = sd_bus_add_object_vtable(m_bus, nullptr, "/org/freedesktop/FileManager1",
                                           "org.freedesktop.FileManager1", methods, this)
                >= 0
            && sd_bus_request_name(m_bus, "org.freedesktop.FileManager1", 0) >= 0;
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                while (sd_bus_process(m_bus, nullptr) > 0) {}
                auto const now = std::chrono::steady_clock::now();
                std::erase_if(m_held, [&](Held const& held) {
                    if (now < held.due) return false;
                    sd_bus_reply_method_return(held.call, "");
                    sd_bus_message_unref(held.call);
                    ++m_answered;
                    return true;
                });
                sd_bus_flush(m_bus);
                sd_bus_wait(m_bus, 10'000);
            }
        });
    }
    ~SlowFileManager()
    {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
        for (auto const& held : m_held) sd_bus_message_unref(held.call);
        if (!m_bus) return;
        if (m_ready) sd_bus_release_name(m_bus, "org.freedesktop.FileManager1");
        sd_bus_flush_close_unref(m_bus);
    }
    [[nodiscard]] bool ready() const { return m_ready; }
    [[nodiscard]] int answered() const { return m_answered.load(); }

private:
    struct Held {
        sd_bus_message* call;
        std::chrono::steady_clock::time_point due;
    };
    static int show_items(sd_bus_message* call, void* self, sd_bus_error*)
    {
        auto* manager = static_cast<SlowFileManager*>(self);
        manager->m_held.push_back({ sd_bus_message_ref(call), std::chrono::steady_clock::now() + manager->m_delay });
        return 1;
    }

    std::chrono::milliseconds m_delay;
    std::vector<Held> m_held; // the manager's thread only
    std::atomic<int> m_answered { 0 };
    sd_bus* m_bus { nullptr };
    bool m_ready { false };
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

// Regression: the call waited on the main thread for 300 ms, and a file manager that took longer
// to start (D-Bus activation) then showed the item while xdg-open opened the folder as well.
TEST(DesktopBus, RevealingAPathWaitsForNoAnswerAndASlowFileManagerIsTheOnlyOne)
{
    if (!e2e::have_tool("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is needed";
    e2e::SessionBus bus("desktop-reveal");
    ASSERT_TRUE(bus.ok());
    SlowFileManager manager(std::chrono::milliseconds(400));
    ASSERT_TRUE(manager.ready());

    // A stand-in xdg-open that notes each folder it is given.
    auto const fakes = std::filesystem::temp_directory_path() / ("qv-reveal-" + std::to_string(::getpid()));
    std::filesystem::create_directories(fakes);
    auto const log = fakes / "log";
    std::ofstream(fakes / "xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << log.string() << "'\n";
    ::chmod((fakes / "xdg-open").c_str(), 0755);
    std::string const old_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", (fakes.string() + ":" + old_path).c_str(), 1);

    using namespace std::chrono_literals;
    DesktopBus desktop;
    desktop.connect(0ms);
    (void)desktop.appearance();
    auto const asked = std::chrono::steady_clock::now();
    desktop.reveal_path("/tmp/some folder/a file");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 100ms);
    EXPECT_GT(desktop.timeout_ms(), 0) << "the loop wakes for the call's time limit";
    EXPECT_LE(desktop.timeout_ms(), int(DesktopBus::reveal_patience.count()));

    for (auto const until = std::chrono::steady_clock::now() + 5s;
         manager.answered() == 0 && std::chrono::steady_clock::now() < until;) {
        pollfd fd { desktop.fd(), desktop.events(), 0 };
        ::poll(&fd, 1, 50);
        desktop.process();
    }
    EXPECT_EQ(manager.answered(), 1);
    // Time for a detached xdg-open to have written its note.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(std::filesystem::exists(log)) << "xdg-open opened the folder as well";
    ::setenv("PATH", old_path.c_str(), 1);
    std::filesystem::remove_all(fakes);
}

}
}
