// Kitty graphics commands as a program may write them: the input is cut at newlines into the
// bytes after ESC "_G" of successive commands, so chunked transfers (m=1), puts, deletes and
// queries meet each other and the grid. Replies must never echo anything but numbers and the
// fixed messages, and the registry never holds more images or placements than its caps. Stored
// images are kept a while (some with their bytes taken, as a decode takes them) under a small
// memory limit on inputs of odd length: the undecoded bytes held never pass it, and every count
// comes back to zero once the images are let go.
#include "terminal/graphics.hpp"
#include "terminal/placeholder.hpp"
#include "vt/terminal.hpp"

#include <cstdlib>
#include <deque>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace quorvex::terminal;
    vt::Terminal terminal(vt::Options {}, vt::Size { 30, 8 });
    GraphicsState state;
    state.cell_size = { 7, 15 };
    if (size % 2 == 1)
        state.memory_limit = 2048;
    std::deque<std::pair<std::shared_ptr<BudgetClaim>, std::optional<ImagePayload>>> kept;
    std::string_view rest(reinterpret_cast<char const*>(data), size);
    while (!rest.empty()) {
        auto const end = rest.find('\n');
        auto const command = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        GraphicsOutput output;
        graphics::handle_kitty_command(state, terminal,
                                       { reinterpret_cast<std::uint8_t const*>(command.data()), command.size() }, output);
        for (char const c : output.replies)
            if (static_cast<unsigned char>(c) >= 0x80)
                std::abort();
        for (auto& event : output.events) {
            auto* stored = std::get_if<graphics_event::ImageStored>(&event);
            if (!stored)
                continue;
            auto taken = stored->image_id % 3 == 0 ? stored->claim->take() : std::nullopt;
            kept.emplace_back(stored->claim, std::move(taken));
            if (kept.size() > 16)
                kept.pop_front();
        }
        output.events.clear();
        if (state.budget->used() > DecodeBudget::ceiling || state.budget->held() > state.memory_limit)
            std::abort();
        if (state.images.size() > GraphicsState::max_images
            || state.placement_order.size() > GraphicsState::max_placements
            || state.image_numbers.size() > state.images.size())
            std::abort();
    }
    for (std::int32_t line = 0; line < 8; ++line)
        (void)graphics::read_placeholder_row(terminal, line);
    kept.clear();
    if (state.budget->used() != 0 || state.budget->held() != 0)
        std::abort();
    return 0;
}
