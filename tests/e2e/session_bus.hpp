#pragma once
// A private session bus for a test (its own dbus-daemon, whose address this process takes while
// it lives) and a stand-in for the desktop portal's settings on it, answering the colour scheme.

#include "harness.hpp"

#include <systemd/sd-bus.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace e2e {

class SessionBus {
public:
    explicit SessionBus(std::string const& name)
        : m_dir(std::filesystem::path(testing_dir()) / ("bus-" + name + "-" + std::to_string(getpid())))
    {
        std::filesystem::create_directories(m_dir);
        auto const socket = m_dir / "bus";
        char const* path = std::getenv("PATH");
        m_daemon.emplace(std::vector<std::string> { "dbus-daemon", "--session", "--nofork", "--nopidfile",
                                                    "--nosyslog", "--address=unix:path=" + socket.string() },
                         std::vector<std::string> { std::string("PATH=") + (path ? path : "/usr/bin:/bin") },
                         m_dir / "daemon");
        using namespace std::chrono_literals;
        if (!wait_until([&] { return std::filesystem::exists(socket); }, 5s)) return;
        auto const address = "unix:path=" + socket.string();
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        // The socket's file appears when the daemon binds it, a moment before it listens: a
        // client that came in between was refused, so wait until one is greeted.
        if (!wait_until(greets, 5s)) {
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
            return;
        }
        m_address = address;
    }
    ~SessionBus()
    {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        m_daemon.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    SessionBus(SessionBus const&) = delete;
    SessionBus& operator=(SessionBus const&) = delete;

    [[nodiscard]] bool ok() const { return !m_address.empty(); }
    [[nodiscard]] std::string const& address() const { return m_address; }

private:
    static bool greets()
    {
        sd_bus* probe = nullptr;
        if (sd_bus_open_user(&probe) < 0) return false;
        char const* unique = nullptr;
        bool const greeted = sd_bus_get_unique_name(probe, &unique) >= 0;
        sd_bus_flush_close_unref(probe);
        return greeted;
    }

    static std::string testing_dir()
    {
        char const* tmp = std::getenv("TMPDIR");
        return tmp && *tmp ? tmp : "/tmp";
    }

    std::filesystem::path m_dir;
    std::optional<Process> m_daemon;
    std::string m_address;
};

// Answers Settings.ReadOne for the colour scheme with `scheme` (the portal's 1 dark, 2 light) on
// a thread of its own, until dropped. Connects to the session bus this process names. A held
// portal keeps each question unanswered until `release` (a portal that hangs, or one still
// starting): dropped unreleased, it never answers.
class FakePortal {
public:
    enum class Answer { AtOnce, WhenReleased };

    explicit FakePortal(std::uint32_t scheme, Answer answer = Answer::AtOnce)
        : m_scheme(scheme)
        , m_answer(answer)
    {
        if (sd_bus_open_user(&m_bus) < 0) {
            m_bus = nullptr;
            return;
        }
        static sd_bus_vtable const settings[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("ReadOne", "ss", "v", &FakePortal::read_one, 0),
            SD_BUS_VTABLE_END,
        };
        m_ready = sd_bus_add_object_vtable(m_bus, nullptr, "/org/freedesktop/portal/desktop",
                                           "org.freedesktop.portal.Settings", settings, this)
                >= 0
            && sd_bus_request_name(m_bus, "org.freedesktop.portal.Desktop", 0) >= 0;
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                while (sd_bus_process(m_bus, nullptr) > 0) {}
                if (m_released.load()) {
                    for (auto* call : m_held) {
                        sd_bus_reply_method_return(call, "v", "u", m_scheme);
                        sd_bus_message_unref(call);
                    }
                    m_held.clear();
                    sd_bus_flush(m_bus);
                }
                sd_bus_wait(m_bus, 20'000);
            }
        });
    }
    ~FakePortal()
    {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
        for (auto* call : m_held) sd_bus_message_unref(call);
        if (!m_bus) return;
        // Give the name back with a call the daemon answers: a portal made next would otherwise
        // ask for it before the daemon has seen this connection close, and be refused.
        if (m_ready) sd_bus_release_name(m_bus, "org.freedesktop.portal.Desktop");
        sd_bus_flush_close_unref(m_bus);
    }
    FakePortal(FakePortal const&) = delete;
    FakePortal& operator=(FakePortal const&) = delete;

    [[nodiscard]] bool ready() const { return m_ready; }
    // A held portal answers what it holds and whatever comes later.
    void release() { m_released.store(true); }

private:
    static int read_one(sd_bus_message* call, void* self, sd_bus_error*)
    {
        char const* name_space = nullptr;
        char const* key = nullptr;
        if (sd_bus_message_read(call, "ss", &name_space, &key) < 0) return -EINVAL;
        if (std::string(name_space) != "org.freedesktop.appearance" || std::string(key) != "color-scheme")
            return -ENOENT;
        auto* portal = static_cast<FakePortal*>(self);
        if (portal->m_answer == Answer::WhenReleased && !portal->m_released.load()) {
            portal->m_held.push_back(sd_bus_message_ref(call));
            return 1;
        }
        return sd_bus_reply_method_return(call, "v", "u", portal->m_scheme);
    }

    std::uint32_t m_scheme;
    Answer m_answer;
    std::atomic<bool> m_released { false };
    std::vector<sd_bus_message*> m_held; // the portal's thread only
    sd_bus* m_bus { nullptr };
    bool m_ready { false };
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

}
