#pragma once
// ScrollAxes: smooth scrolling from XInput's scroll axes. A touchpad or a high-resolution wheel
// reports scrolling as the absolute position of a valuator; what a window wants is how far it
// moved since the last event, in wheel steps. Positions are kept per physical device, and are
// forgotten when the pointer comes back from another window, since they moved meanwhile. Free of
// the X connection, so the arithmetic can be tested alone. Main thread only.

#include "ui/geometry.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace ui::x11 {

class ScrollAxes {
public:
    struct Axis {
        std::uint16_t number;     // the valuator's index on its device
        bool vertical;
        double increment;         // the valuator's change for one wheel step
    };

    [[nodiscard]] bool knows(std::uint16_t device) const { return m_devices.contains(device); }
    // The device's scroll axes (none: it does not scroll smoothly).
    void learn(std::uint16_t device, std::vector<Axis> axes);

    // Steps since the last event of `device`, from the event's valuator mask (bit n: valuator n
    // is present) and the values of the present valuators in order. Positive y scrolls away from
    // the user, as wheel button 4 does. nullopt when no scroll axis moved.
    [[nodiscard]] std::optional<Point> steps(std::uint16_t device, std::uint32_t time,
                                             std::span<std::uint32_t const> mask, std::span<double const> values);

    // Positions are stale: the next event of each axis only sets its reference.
    void forget_positions();
    // Whether a wheel button the server emulated at `time` is the only report of that scroll
    // (an axis had no reference at that event).
    [[nodiscard]] bool wants_emulated_wheel(std::uint32_t time) const
    {
        return m_unreferenced_time && *m_unreferenced_time == time;
    }

private:
    struct State {
        Axis axis;
        std::optional<double> position;
    };
    std::unordered_map<std::uint16_t, std::vector<State>> m_devices;
    std::optional<std::uint32_t> m_unreferenced_time;
};

}
