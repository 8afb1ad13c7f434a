#pragma once
// Desktop services shared by the back ends: the light/dark appearance from the XDG desktop portal
// (asked for at start, followed as it changes), revealing a path in the file manager over the
// session bus, and opening URLs with xdg-open. Main thread only.

#include "ui/platform.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

struct sd_bus;
struct sd_bus_slot;

namespace ui {

class DesktopBus {
public:
    DesktopBus() = default;
    ~DesktopBus();
    DesktopBus(DesktopBus const&) = delete;
    DesktopBus& operator=(DesktopBus const&) = delete;

    // How long the first read of the appearance waits for the portal's answer: a portal answers
    // in a few milliseconds, and one that does not must not hold the first window. On a software
    // device the first frame comes 150-200 ms after the window opens, which hides the wait; on a
    // GPU a hanging portal costs the start at most this.
    static constexpr std::chrono::milliseconds first_answer_wait { 120 };

    // Opens the session bus (nothing happens without one) and asks the portal for the appearance
    // without waiting for its answer.
    void connect(std::chrono::milliseconds answer_wait = first_answer_wait);
    // The first call waits up to `answer_wait` for the portal's answer; the appearance is light
    // until an answer says otherwise. An answer after that first call is a change.
    [[nodiscard]] WindowAppearance appearance() const;
    // Called after the appearance changed.
    void on_appearance_changed(std::function<void()> callback)
    {
        m_on_changed = std::move(callback);
    }
    // The bus's descriptor and the poll events it waits for; -1 without a bus.
    [[nodiscard]] int fd() const;
    [[nodiscard]] short events() const;
    // Milliseconds until a call waiting for its answer times out (its handler then runs through
    // `process`), for the loop's poll; -1 when nothing waits.
    [[nodiscard]] int timeout_ms() const;
    // Handles whatever the bus has for us.
    void process();
    // Asks the file manager to show `path` and returns at once; when it answers with an error, or
    // not within `reveal_patience`, xdg-open opens the folder holding it instead.
    void reveal_path(std::filesystem::path const&);
    // A file manager started for the call (D-Bus activation) may take a second or two.
    static constexpr std::chrono::milliseconds reveal_patience { 3000 };

private:
    // Sends the portal's settings method `method` for the colour scheme; the answer arrives
    // through `process`.
    void ask_appearance(char const* method);
    void take_appearance(WindowAppearance);

    sd_bus* m_bus { nullptr };
    sd_bus_slot* m_appearance_slot { nullptr };
    sd_bus_slot* m_question_slot { nullptr };
    WindowAppearance m_appearance { WindowAppearance::Light };
    std::chrono::milliseconds m_answer_wait { first_answer_wait };
    bool m_asked_read { false };
    // Set once the appearance was first handed out: from then on an answer notifies.
    mutable bool m_settled { false };
    std::function<void()> m_on_changed;
};

// Hands `url` to the desktop's default handler without waiting for it.
void open_url_detached(std::string_view url);

}
