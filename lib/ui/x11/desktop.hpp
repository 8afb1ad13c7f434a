#pragma once
// Desktop services shared by the back ends: the light/dark appearance from the XDG desktop portal
// (read at start, followed as it changes), revealing a path in the file manager over the session
// bus, and opening URLs with xdg-open. Main thread only.

#include "ui/platform.hpp"

#include <filesystem>
#include <functional>
#include <string_view>

struct sd_bus;
struct sd_bus_slot;

namespace ui::x11 {

class DesktopBus {
public:
    DesktopBus() = default;
    ~DesktopBus();
    DesktopBus(DesktopBus const&) = delete;
    DesktopBus& operator=(DesktopBus const&) = delete;

    // Opens the session bus (nothing happens without one) and reads the appearance.
    void connect();
    [[nodiscard]] WindowAppearance appearance() const { return m_appearance; }
    // Called after the appearance changed.
    void on_appearance_changed(std::function<void()> callback)
    {
        m_on_changed = std::move(callback);
    }
    // The bus's descriptor and the poll events it waits for; -1 without a bus.
    [[nodiscard]] int fd() const;
    [[nodiscard]] short events() const;
    // Handles whatever the bus has for us.
    void process();
    void reveal_path(std::filesystem::path const&);

private:
    void read_appearance();

    sd_bus* m_bus { nullptr };
    sd_bus_slot* m_appearance_slot { nullptr };
    WindowAppearance m_appearance { WindowAppearance::Light };
    std::function<void()> m_on_changed;
};

// Hands `url` to the desktop's default handler without waiting for it.
void open_url_detached(std::string_view url);

}
