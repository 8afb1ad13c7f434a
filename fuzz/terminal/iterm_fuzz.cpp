// iTerm2 file commands: arguments and sizes as any program may write them, with a small valid
// picture or the input's own bytes as the file.
#include "terminal/graphics.hpp"
#include "vt/terminal.hpp"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace quorvex::terminal;
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto const colon = text.find(':');
    auto const arguments = text.substr(0, colon);
    // A 1 × 1 PNG, so the sizing and placement run for every argument list.
    constexpr std::string_view pixel = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";
    auto const file = colon == std::string_view::npos ? pixel : text.substr(colon + 1);
    vt::Terminal terminal(vt::Options {}, vt::Size { 30, 8 });
    GraphicsState state;
    state.cell_size = { 7, 15 };
    GraphicsOutput output;
    graphics::handle_iterm_file(state, terminal, arguments, file, output);
    (void)graphics::parse_iterm_size(arguments);
    return 0;
}
