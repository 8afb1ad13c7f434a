#include "terminal/mouse_report.hpp"

namespace quorvex::terminal {

std::string mouse_report(std::uint8_t button, std::uint64_t column, std::uint64_t row, MouseAction action,
                         KeyModifiers modifiers, MouseFormat format)
{
    unsigned code = button;
    if (modifiers.shift)
        code += 4;
    if (modifiers.alt)
        code += 8;
    if (modifiers.control)
        code += 16;
    bool const pressed = action == MouseAction::Press;
    if (format == MouseFormat::Sgr)
        return "\x1b[<" + std::to_string(code) + ";" + std::to_string(column + 1) + ";"
            + std::to_string(row + 1) + (pressed ? "M" : "m");
    if (column > 222 || row > 222)
        return {};
    std::string report = "\x1b[M";
    report += static_cast<char>(pressed ? code + 32 : 35);
    report += static_cast<char>(column + 33);
    report += static_cast<char>(row + 33);
    return report;
}

}
