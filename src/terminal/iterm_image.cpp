// iTerm2 inline images (OSC 1337 File, MultipartFile, FilePart, FileEnd): probed, stored undecoded
// and placed at the cursor like kitty images. The protocol has no replies.
#include "terminal/graphics.hpp"

#include "sys/base64.hpp"
#include "terminal/placeholder.hpp"
#include "terminal/sixel.hpp"
#include "vt/terminal.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quorvex::terminal {

namespace graphics {

namespace {

// The whole text has to be one finite number above zero: "12abc", "0", "-3", "inf" and an empty
// text all give none.
std::optional<float> parse_number(std::string_view text)
{
    // std::from_chars takes no leading plus, so one is removed first: "+5" reads as 5, while a
    // lone "+" is left empty and refused below.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    float value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Comparing `end` with the end of the text refuses trailing characters, and the negated
    // comparison would refuse a NaN as well.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || !(value > 0))
        return std::nullopt;
    return value;
}

struct ItermArguments {
    ItermSize width;
    ItermSize height;
    bool is_inline { false };
    bool do_not_move_cursor { false };
    bool preserve_aspect_ratio { true };
};

// Reads key=value items separated by semicolons. Unknown keys and items without an equals sign are
// skipped, a repeated key takes its last value, and a key that is absent keeps its default.
ItermArguments parse_arguments(std::string_view text)
{
    ItermArguments arguments;
    while (!text.empty()) {
        auto const end = text.find(';');
        // Without another semicolon `end` is npos, so this takes all the rest, and the next line
        // empties the text to end the loop.
        auto const pair = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        auto const equals = pair.find('=');
        if (equals == std::string_view::npos)
            continue;
        auto const key = pair.substr(0, equals);
        auto const value = pair.substr(equals + 1);
        if (key == "width")
            arguments.width = parse_iterm_size(value);
        else if (key == "height")
            arguments.height = parse_iterm_size(value);
        else if (key == "inline")
            arguments.is_inline = value == "1";
        else if (key == "doNotMoveCursor")
            arguments.do_not_move_cursor = value == "1";
        else if (key == "preserveAspectRatio")
            arguments.preserve_aspect_ratio = value != "0";
    }
    return arguments;
}

}

// "10px" gives 10 pixels, "50%" gives 50 percent and a bare "3" gives 3 cells. Any other text,
// such as "auto" or "0px", gives a default-constructed size.
ItermSize parse_iterm_size(std::string_view text)
{
    if (text.ends_with("px")) {
        if (auto const number = parse_number(text.substr(0, text.size() - 2)))
            return { ItermSize::Unit::Pixels, *number };
    } else if (text.ends_with('%')) {
        if (auto const number = parse_number(text.substr(0, text.size() - 1)))
            return { ItermSize::Unit::Percent, *number };
    }
    if (auto const number = parse_number(text))
        return { ItermSize::Unit::Cells, *number };
    return {};
}

// Serves both the single-sequence form and a completed multipart transfer. `data` is still base64
// here; a payload that fails to decode, probe or store ends the call without placing anything.
void handle_iterm_file(GraphicsState& state, vt::Terminal& terminal, std::string_view arguments_text,
                       std::string_view data, GraphicsOutput& output)
{
    auto const arguments = parse_arguments(arguments_text);
    // Checked before the base64 is decoded, so a file not meant for display costs only the parsing
    // of its arguments.
    if (!arguments.is_inline)
        return;
    auto bytes = sys::base64::decode(data);
    if (!bytes)
        return;
    auto const probed = probe_payload(*bytes);
    if (!probed)
        return;

    double const cw = state.cell_size.width;
    double const ch = state.cell_size.height;
    double const W = probed->width;
    double const H = probed->height;
    auto const cursor = terminal.cursor();
    bool const move_cursor = !arguments.do_not_move_cursor;
    double const full_width = double(terminal.columns()) * cw;
    double const full_height = double(terminal.screen_lines()) * ch;
    // The pixels from the cursor to the right edge: with 80 columns of 8 pixels and the cursor at
    // column 70, 80 pixels. A cursor waiting to wrap counts the full width instead, unless it must
    // not move. The std::min keeps the subtraction from passing below zero.
    double const available = move_cursor && cursor.input_needs_wrap
        ? full_width
        : double(terminal.columns() - std::min(cursor.point.column.value, terminal.columns())) * cw;

    // Turns a requested size into pixels, or none for Auto. With a full width of 640 pixels, "50%"
    // becomes 320.
    auto resolve = [](ItermSize size, double cell, double full) -> std::optional<double> {
        double value = 0;
        switch (size.unit) {
        case ItermSize::Unit::Auto:
            return std::nullopt;
        case ItermSize::Unit::Cells:
            value = size.number * cell;
            break;
        case ItermSize::Unit::Pixels:
            value = size.number;
            break;
        case ItermSize::Unit::Percent:
            value = size.number * full / 100.0;
            break;
        }
        // Caps a requested side, however large the number the program sent.
        return std::min(value, 100000.0);
    };
    auto const given_width = resolve(arguments.width, cw, full_width);
    auto const given_height = resolve(arguments.height, ch, full_height);
    double width = 0;
    double height = 0;
    // Both sides are taken as given, even when they don't match the picture's proportions; the
    // choice of PlacementSize below settles how it fills them.
    if (given_width && given_height) {
        width = *given_width;
        height = *given_height;
    } else if (given_width) {
        width = *given_width;
        // The missing side follows from the picture's proportions: a 200x100 picture given a width
        // of 100 gets a height of 50.
        height = H * width / W;
    } else if (given_height) {
        height = *given_height;
        width = W * height / H;
    } else {
        // With neither side given, the picture keeps its own size unless it is too wide: 800
        // pixels with 400 available scale by 0.5. The 1.0 keeps small pictures from being
        // enlarged.
        double const scale = std::min(available / W, 1.0);
        width = W * scale;
        height = H * scale;
    }

    ImagePlacement placement;
    placement.columns = cells(width, cw);
    placement.rows = cells(height, ch);
    // Only a box with both sides given can distort the picture, so only there does
    // preserveAspectRatio matter; the other cases already computed their sides in proportion.
    placement.size = given_width && given_height && arguments.preserve_aspect_ratio
        ? PlacementSize::fit()
        : PlacementSize::pixels(static_cast<float>(width), static_cast<float>(height));
    placement.cell_width = state.cell_size.width;
    placement.cell_height = state.cell_size.height;

    auto const id = state.next_image_id();
    // The decoded file is moved into the payload, so `bytes` must not be read after this; the size
    // comes from `probed`.
    ImagePayload payload { ImagePayload::Kind::EncodedFile, true, false, std::move(*bytes) };
    if (!state.store_image(id, probed->width, probed->height, std::move(payload), output))
        return;
    place_image(state, terminal, id, 0, placement, move_cursor, output);
}

}

namespace {

// A view of the same bytes, not a copy: it must not outlive the item that holds them.
std::string_view as_text(graphics_item::Bytes const& bytes)
{
    return { reinterpret_cast<char const*>(bytes.data()), bytes.size() };
}

void place_sixel(GraphicsState& state, vt::Terminal& terminal, graphics_item::SixelImage image,
                 GraphicsOutput& output)
{
    // Returns before an image id is taken and before the cursor moves.
    if (image.width == 0 || image.height == 0)
        return;
    auto const id = state.next_image_id();
    ImagePlacement placement;
    placement.size = PlacementSize::pixels(static_cast<float>(image.width), static_cast<float>(image.height));
    placement.columns = graphics::cells(image.width, state.cell_size.width);
    placement.rows = graphics::cells(image.height, state.cell_size.height);
    placement.cell_width = state.cell_size.width;
    placement.cell_height = state.cell_size.height;
    // Only the pixels are moved out; the width and height of `image` stay valid for the call
    // below.
    ImagePayload payload { ImagePayload::Kind::RawPixels, true, false, std::move(image.pixels) };
    if (!state.store_image(id, image.width, image.height, std::move(payload), output))
        return;
    graphics::place_image(state, terminal, id, 0, placement, true, output);
    // Output after the picture continues at the start of a further line. An image that could not
    // be stored returned above and leaves the cursor alone.
    terminal.linefeed();
    terminal.carriage_return();
}

}

// Sends each kind of item to its handler. A multipart transfer spans several calls, its state kept
// in `multipart` from the begin item to the end item.
void GraphicsState::handle(GraphicsItem item, vt::Terminal& terminal, GraphicsOutput& output)
{
    std::visit(
        [&](auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, graphics_item::KittyData>) {
                graphics::handle_kitty_command(*this, terminal, value.bytes, output);
            } else if constexpr (std::is_same_v<T, graphics_item::ItermFileData>) {
                auto const text = as_text(value.bytes);
                // Splits at the first colon, arguments before it and base64 after; an item without
                // one is ignored.
                auto const colon = text.find(':');
                if (colon != std::string_view::npos)
                    graphics::handle_iterm_file(*this, terminal, text.substr(0, colon), text.substr(colon + 1), output);
            } else if constexpr (std::is_same_v<T, graphics_item::ItermMultipartBegin>) {
                // Replaces a transfer that was never finished. The arguments are copied into a
                // string because the item's bytes end with this call.
                multipart = ItermTransfer { std::string(as_text(value.arguments)), {} };
            } else if constexpr (std::is_same_v<T, graphics_item::ItermFilePartData>) {
                if (!multipart)
                    return;
                // Tested before appending, so the collected data never exceeds the cap. Passing it
                // drops the whole transfer, and the parts and end that still follow are ignored
                // until another begin.
                if (multipart->data.size() + value.bytes.size() > transfer_cap()) {
                    multipart.reset();
                    return;
                }
                multipart->data += as_text(value.bytes);
            } else if constexpr (std::is_same_v<T, graphics_item::ItermFileEnd>) {
                if (!multipart)
                    return;
                // Moved to a local first: the state is cleared whatever the outcome, and the views
                // passed below stay valid during the call.
                auto transfer = std::move(*multipart);
                multipart.reset();
                graphics::handle_iterm_file(*this, terminal, transfer.arguments, transfer.data, output);
            } else if constexpr (std::is_same_v<T, graphics_item::SixelImage>) {
                place_sixel(*this, terminal, std::move(value), output);
            }
        },
        item);
}

}
