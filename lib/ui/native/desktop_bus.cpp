// Desktop services over the session bus and external programs: the light/dark appearance from
// the XDG desktop portal, revealing a path in the file manager, opening URLs.

#include "ui/native/desktop_bus.hpp"

#include "ui/native/uri_list.hpp"

#include <systemd/sd-bus.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace ui {

namespace {

constexpr char portal_service[] = "org.freedesktop.portal.Desktop";
constexpr char portal_path[] = "/org/freedesktop/portal/desktop";
constexpr char portal_settings[] = "org.freedesktop.portal.Settings";

// Reads the colour scheme from a message positioned before the value: a variant holding a uint32,
// wrapped in one more variant by portals that answer the old "Read" method.
std::optional<std::uint32_t> read_color_scheme(sd_bus_message* message)
{
    for (int depth = 0; depth < 2; ++depth) {
        char type;
        char const* contents = nullptr;
        if (sd_bus_message_peek_type(message, &type, &contents) <= 0 || type != 'v' || !contents) return std::nullopt;
        if (sd_bus_message_enter_container(message, 'v', contents) < 0) return std::nullopt;
        if (std::string_view(contents) == "u") {
            std::uint32_t value = 0;
            if (sd_bus_message_read(message, "u", &value) < 0) return std::nullopt;
            return value;
        }
    }
    return std::nullopt;
}

WindowAppearance appearance_of(std::uint32_t scheme)
{
    // 1 = prefer dark; 0 (no preference) and 2 (prefer light) are light.
    return scheme == 1 ? WindowAppearance::Dark : WindowAppearance::Light;
}

// Starts `argv` detached: the grandchild is adopted by init, so nothing is left to reap. It gets
// the default action for SIGPIPE, which this program ignores, and no blocked signals.
void spawn_detached(std::vector<std::string> const& arguments)
{
    std::vector<char*> argv;
    for (auto const& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        setsid();
        if (fork() == 0) {
            struct sigaction default_action {};
            default_action.sa_handler = SIG_DFL;
            sigaction(SIGPIPE, &default_action, nullptr);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        _exit(0);
    }
    if (child > 0) waitpid(child, nullptr, 0);
}

}

DesktopBus::~DesktopBus()
{
    if (m_question_slot) sd_bus_slot_unref(m_question_slot);
    if (m_appearance_slot) sd_bus_slot_unref(m_appearance_slot);
    if (m_bus) sd_bus_flush_close_unref(m_bus);
}

int DesktopBus::fd() const { return m_bus ? sd_bus_get_fd(m_bus) : -1; }

short DesktopBus::events() const { return m_bus ? short(sd_bus_get_events(m_bus)) : 0; }

int DesktopBus::timeout_ms() const
{
    std::uint64_t deadline_us = 0;
    if (!m_bus || sd_bus_get_timeout(m_bus, &deadline_us) < 0 || deadline_us == UINT64_MAX) return -1;
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t const now_us = std::uint64_t(now.tv_sec) * 1'000'000 + std::uint64_t(now.tv_nsec) / 1000;
    if (deadline_us <= now_us) return 0;
    // Round up: waking a little early would only spin once more.
    return int(std::min<std::uint64_t>((deadline_us - now_us + 999) / 1000, 1'000'000));
}

void DesktopBus::process()
{
    if (m_bus)
        while (sd_bus_process(m_bus, nullptr) > 0) {}
}

void DesktopBus::connect(std::chrono::milliseconds answer_wait)
{
    if (sd_bus_open_user(&m_bus) < 0) {
        m_bus = nullptr;
        return;
    }
    // The calls the main thread waits on (the signal match asked of the bus at connect) give up
    // soon.
    sd_bus_set_method_call_timeout(m_bus, 300'000);
    auto on_changed = [](sd_bus_message* message, void* user, sd_bus_error*) -> int {
        char const* name_space = nullptr;
        char const* key = nullptr;
        if (sd_bus_message_read(message, "ss", &name_space, &key) < 0) return 0;
        if (std::string_view(name_space) != "org.freedesktop.appearance" || std::string_view(key) != "color-scheme")
            return 0;
        if (auto scheme = read_color_scheme(message))
            static_cast<DesktopBus*>(user)->take_appearance(appearance_of(*scheme));
        return 0;
    };
    sd_bus_match_signal(m_bus, &m_appearance_slot, portal_service, portal_path, portal_settings, "SettingChanged",
                        on_changed, this);
    // The first window's theme follows what the desktop shows now, not only later changes; the
    // answer is waited for only where the first window reads it, and only so long.
    m_answer_wait = answer_wait;
    ask_appearance("ReadOne");
}

void DesktopBus::ask_appearance(char const* method)
{
    auto on_answer = [](sd_bus_message* reply, void* user, sd_bus_error*) -> int {
        auto* self = static_cast<DesktopBus*>(user);
        self->m_question_slot = sd_bus_slot_unref(self->m_question_slot);
        if (sd_bus_message_is_method_error(reply, nullptr)) {
            // Portals before ReadOne answer the older Read. A portal that timed out is not asked
            // again: its next change comes as a signal.
            bool const timed_out = sd_bus_message_is_method_error(reply, SD_BUS_ERROR_NO_REPLY)
                || sd_bus_message_is_method_error(reply, SD_BUS_ERROR_TIMEOUT);
            if (!timed_out && !self->m_asked_read) {
                self->m_asked_read = true;
                self->ask_appearance("Read");
            }
            return 0;
        }
        if (auto scheme = read_color_scheme(reply)) self->take_appearance(appearance_of(*scheme));
        return 0;
    };
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(m_bus, &call, portal_service, portal_path, portal_settings, method);
    if (r >= 0) r = sd_bus_message_append(call, "ss", "org.freedesktop.appearance", "color-scheme");
    // Nothing waits on it past the first window: a portal still starting may take its time, and
    // its answer then changes the theme.
    constexpr std::uint64_t patience_us = 10'000'000;
    if (r >= 0) r = sd_bus_call_async(m_bus, &m_question_slot, call, on_answer, this, patience_us);
    if (r < 0) m_question_slot = nullptr;
    sd_bus_message_unref(call);
}

void DesktopBus::take_appearance(WindowAppearance appearance)
{
    if (appearance == m_appearance) return;
    m_appearance = appearance;
    // Before the first read nobody has taken the old one: nothing to tell.
    if (m_settled && m_on_changed) m_on_changed();
}

WindowAppearance DesktopBus::appearance() const
{
    if (!m_settled) {
        // The question has waited in the bus's queue since `connect`: it leaves now, with the
        // connection's own handshake, and its answer (or the older method's, asked from within
        // the handler) comes through here.
        auto const deadline = std::chrono::steady_clock::now() + m_answer_wait;
        while (m_bus && m_question_slot) {
            if (sd_bus_process(m_bus, nullptr) > 0) continue;
            auto const left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) break;
            sd_bus_wait(m_bus, std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(left).count()) + 1);
        }
        m_settled = true;
    }
    return m_appearance;
}

void open_url_detached(std::string_view url)
{
    spawn_detached({ "xdg-open", std::string(url) });
}

void DesktopBus::reveal_path(std::filesystem::path const& path)
{
    auto parent = path.has_parent_path() ? path.parent_path() : path;
    if (m_bus) {
        // Asked without waiting: a file manager that never answers must not hold the window, and
        // one D-Bus starts for the call answers later, when xdg-open must not open a second one.
        auto on_answer = [](sd_bus_message* reply, void* folder, sd_bus_error*) -> int {
            if (sd_bus_message_is_method_error(reply, nullptr))
                spawn_detached({ "xdg-open", *static_cast<std::string*>(folder) });
            return 0;
        };
        sd_bus_message* call = nullptr;
        std::string uri = file_uri(path);
        int r = sd_bus_message_new_method_call(m_bus, &call, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                               "org.freedesktop.FileManager1", "ShowItems");
        if (r >= 0) r = sd_bus_message_append_strv(call, std::array<char*, 2> { uri.data(), nullptr }.data());
        if (r >= 0) r = sd_bus_message_append(call, "s", "");
        auto folder = std::make_unique<std::string>(parent.string());
        sd_bus_slot* slot = nullptr;
        std::uint64_t const patience_us = std::chrono::duration_cast<std::chrono::microseconds>(reveal_patience).count();
        if (r >= 0) r = sd_bus_call_async(m_bus, &slot, call, on_answer, folder.get(), patience_us);
        sd_bus_message_unref(call);
        if (r >= 0) {
            // The bus owns the pending call from here and frees the folder with it, also when it
            // closes before an answer.
            sd_bus_slot_set_destroy_callback(slot, [](void* folder) { delete static_cast<std::string*>(folder); });
            (void)folder.release();
            sd_bus_slot_set_floating(slot, 1);
            sd_bus_slot_unref(slot);
            return;
        }
    }
    spawn_detached({ "xdg-open", parent.string() });
}

}
