/*
 * Tracking mode first decides whether the event is reported and whether modifiers join the button
 * code; the format then decides how that code and the 1-based position are written, an empty
 * string meaning nothing to send.
 */
#include "terminal/mouse_report.hpp"

namespace quorvex::terminal {

std::string mouse_report(std::uint8_t button, MousePoint point, MouseAction action, KeyModifiers modifiers,
                         MouseFormat format, MouseTracking tracking)
{
    bool const pressed = action == MouseAction::Press;
    unsigned code = button;
    if (tracking == MouseTracking::X10) {
        // As in xterm: presses of the three buttons only, the wheel and motion are not reported.
        if (!pressed || button >= 32)
            return {};
    } else {
        // Shift and control with the wheel up give 64 + 4 + 16 = 84.
        if (modifiers.shift)
            code += 4;
        if (modifiers.alt)
            code += 8;
        if (modifiers.control)
            code += 16;
    }
    switch (format) {
    case MouseFormat::Sgr:
    case MouseFormat::SgrPixels: {
        bool const pixels = format == MouseFormat::SgrPixels;
        // A release keeps its button code here, because the final M or m tells the two apart.
        return "\x1b[<" + std::to_string(code) + ";" + std::to_string((pixels ? point.x : point.column) + 1) + ";"
            + std::to_string((pixels ? point.y : point.row) + 1) + (pressed ? "M" : "m");
    }
    // Releasing left with control held turns 16 into 19, sent as 51.
    case MouseFormat::Urxvt:
        // The release is button 3, modifiers kept, as xterm sends it in this form.
        return "\x1b[" + std::to_string((pressed ? code : (code & ~3u) | 3u) + 32) + ";"
            + std::to_string(point.column + 1) + ";" + std::to_string(point.row + 1) + "M";
    case MouseFormat::Classic:
        break;
    }
    // 222 + 33 is 255, the most one byte holds; a farther cell would wrap to a wrong position.
    if (point.column > 222 || point.row > 222)
        return {};
    std::string report = "\x1b[M";
    report += static_cast<char>(pressed ? code + 32 : 35);
    report += static_cast<char>(point.column + 33);
    report += static_cast<char>(point.row + 33);
    return report;
}

}
