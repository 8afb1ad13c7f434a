/*
 * Turns absolute valuator readings into wheel steps: learn() sets a device's axes, steps()
 * compares each reading with the stored position, and forget_positions() clears those so the next
 * reading only sets a reference.
 */
#include "ui/x11/scroll_axes.hpp"

namespace ui::x11 {

void ScrollAxes::learn(std::uint16_t device, std::vector<Axis> axes)
{
    std::vector<State> states;
    // An axis with increment 0 is left out because steps() divides by it.
    for (auto const& axis : axes)
        if (axis.increment != 0) states.push_back({ axis, std::nullopt });
    m_devices[device] = std::move(states);
}

std::optional<Point> ScrollAxes::steps(std::uint16_t device, std::uint32_t time, std::span<std::uint32_t const> mask,
                                       std::span<double const> values)
{
    auto found = m_devices.find(device);
    if (found == m_devices.end() || found->second.empty()) return std::nullopt;
    Point steps;
    bool moved = false;
    std::size_t value_index = 0;
    for (std::size_t bit = 0; bit < mask.size() * 32 && value_index < values.size(); ++bit) {
        if (!(mask[bit / 32] & (1u << (bit % 32)))) continue;
        // Values are packed, so the index advances on every set bit, scroll axis or not: mask
        // 0b1001 with values {5, 30} gives valuator 0 the 5 and valuator 3 the 30.
        double const value = values[value_index++];
        for (auto& state : found->second) {
            if (state.axis.number != bit) continue;
            if (state.position) {
                // Valuators grow downwards and rightwards; wheel steps count the other way.
                auto const delta = float(-(value - *state.position) / state.axis.increment);
                (state.axis.vertical ? steps.y : steps.x) += delta;
                moved |= delta != 0;
            } else {
                m_unreferenced_time = time;
            }
            state.position = value;
        }
    }
    if (!moved) return std::nullopt;
    return steps;
}

void ScrollAxes::forget_positions()
{
    for (auto& [device, states] : m_devices)
        for (auto& state : states) state.position.reset();
}

}
