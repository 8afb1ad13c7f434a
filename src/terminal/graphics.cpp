/*
 * Carries out kitty graphics commands: it splits each into keys and base64 payload, gathers
 * chunked transfers, registers images and works out where and how large they are shown.
 * GraphicsState holds the registry, the number-to-id map, the unfinished transfer and the order of
 * placements. Results leave through GraphicsOutput, as reply text for the program and as events
 * that tell the pane what was stored, placed or removed. Image bytes are not kept in the registry;
 * they travel in a budget claim inside the stored event. One serial counter dates both images and
 * placements, and when a cap is reached the lowest serial goes first.
 */
#include "terminal/graphics.hpp"

#include "sys/base64.hpp"
#include "sys/image.hpp"
#include "sys/inflate.hpp"
#include "terminal/placeholder.hpp"
#include "vt/terminal.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

namespace quorvex::terminal {

namespace {

// Enough inflated bytes for the header of every format the probe reads.
constexpr std::size_t probe_inflate_limit = 65536;

// Anything that is not a plain decimal number within 32 bits gives 0, the same as an empty value.
// One leading "+" is accepted.
std::uint32_t parse_u32(std::string_view value)
{
    if (!value.empty() && value.front() == '+')
        value.remove_prefix(1);
    if (value.empty())
        return 0;
    std::uint32_t out = 0;
    for (char const character : value) {
        if (character < '0' || character > '9')
            return 0;
        auto const digit = static_cast<std::uint32_t>(character - '0');
        // Tests before multiplying, so nothing wraps. With 429496729 held, a digit 5 gives exactly
        // 4294967295 and passes, while a digit 6 lowers the bound to 429496728 and the value
        // counts as 0.
        if (out > (0xFFFFFFFFu - digit) / 10)
            return 0;
        out = out * 10 + digit;
    }
    return out;
}

// The view borrows the bytes, so it must not outlive them.
std::string_view as_text(std::span<std::uint8_t const> bytes)
{
    return { reinterpret_cast<char const*>(bytes.data()), bytes.size() };
}

// The product is taken in 64 bits; in 32 bits, sides of 65536 by 65536 would multiply to 0 and
// slip under the pixel cap.
bool raw_size_ok(std::uint32_t width, std::uint32_t height)
{
    return width >= 1 && height >= 1 && width <= graphics::max_side && height <= graphics::max_side
        && std::uint64_t { width } * height <= graphics::max_pixels;
}

// Takes one chunk of a transfer. Only the last chunk goes on to the format checks and the store,
// and the keys of the first chunk govern the whole image; later chunks add just their payload and
// their m.
void transmit(GraphicsState& state, vt::Terminal& terminal, KittyCommand const& chunk,
              std::string_view payload, GraphicsOutput& output)
{
    KittyCommand command = chunk;
    std::vector<std::uint8_t> data;
    // The unfinished transfer is taken out of the state before any check. Each error return below
    // therefore abandons it, and the next chunk begins a new transfer.
    if (state.pending_transmission) {
        command = std::move(state.pending_transmission->first);
        data = std::move(state.pending_transmission->second);
        state.pending_transmission.reset();
    }
    // The decoded length is known from the text before anything is decoded, so the cap is checked
    // before the chunk is allocated.
    if (data.size() + payload.size() / 4 * 3 > state.transfer_cap() + 3) {
        // The estimate can exceed the real length by the padding: 8 characters count as 6 bytes
        // but decode to 4 when they end in "==". The slack of 3 keeps such a chunk from being
        // refused here; the exact check follows the decode.
        graphics::kitty_reply(command, command.i, "EFBIG:image too large", output);
        return;
    }
    auto decoded = sys::base64::decode(payload);
    if (!decoded) {
        graphics::kitty_reply(command, command.i, "EINVAL:bad base64", output);
        return;
    }
    if (data.size() + decoded->size() > state.transfer_cap()) {
        graphics::kitty_reply(command, command.i, "EFBIG:image too large", output);
        return;
    }
    data.insert(data.end(), decoded->begin(), decoded->end());
    // Frees the decoded copy now that its bytes are in data, so the two are not both held through
    // the rest of the work.
    decoded.reset();
    // This must look at the chunk just received. After a continuation, command is the first
    // chunk's, whose m is still set, and the transfer would not end.
    if (chunk.m) {
        state.pending_transmission.emplace(command, std::move(data));
        return;
    }

    // An image is named either by an id or by a number for which the terminal picks the id, so
    // both together are refused.
    if (command.i != 0 && command.I != 0) {
        graphics::kitty_reply(command, command.i, "EINVAL:both i and I given", output);
        return;
    }
    if (command.t != 'd') {
        graphics::kitty_reply(command, command.i, "EINVAL:only direct transmission is supported", output);
        return;
    }
    ImagePayload payload_out;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (command.f == 24 || command.f == 32) {
        if (!raw_size_ok(command.s, command.v)) {
            graphics::kitty_reply(command, command.i, "EINVAL:bad image size", output);
            return;
        }
        // Three bytes a pixel for format 24 and four for 32: a 2 by 2 image needs 12 or 16.
        // Surplus bytes are accepted.
        std::uint64_t const needed = std::uint64_t { command.s } * command.v * (command.f == 24 ? 3 : 4);
        // The length of compressed data says nothing about the pixels inside it, so that case is
        // not judged here.
        if (!command.o && data.size() < needed) {
            graphics::kitty_reply(command, command.i, "ENODATA:not enough pixel data", output);
            return;
        }
        payload_out.kind = ImagePayload::Kind::RawPixels;
        payload_out.alpha = command.f == 32;
        width = command.s;
        height = command.v;
    } else if (command.f == 100) {
        std::optional<graphics::ProbedImage> probed;
        // A compressed file is inflated only as far as its header needs. The size comes from the
        // file itself; s and v are not used for this format.
        if (command.o) {
            if (auto head = sys::zlib::inflate(data, probe_inflate_limit))
                probed = graphics::probe_payload(head->bytes);
        } else {
            probed = graphics::probe_payload(data);
        }
        if (!probed) {
            graphics::kitty_reply(command, command.i, "EBADPNG:not an image this terminal reads", output);
            return;
        }
        payload_out.kind = ImagePayload::Kind::EncodedFile;
        width = probed->width;
        height = probed->height;
    } else {
        graphics::kitty_reply(command, command.i, "EINVAL:unknown format", output);
        return;
    }
    payload_out.compressed = command.o;
    // A query goes through the same checks as a real transfer and gets the same errors, but stops
    // before anything is stored.
    if (command.a == 'q') {
        graphics::kitty_reply(command, command.i, "OK", output);
        return;
    }
    payload_out.bytes = std::move(data);
    std::uint32_t id = command.i;
    if (id == 0)
        id = state.next_image_id();
    // The reply uses the chosen id, not command.i, so a program that sent only a number learns
    // which id it was given.
    if (!state.store_image(id, width, height, std::move(payload_out), output)) {
        graphics::kitty_reply(command, id, "ENOMEM:too many images waiting to be decoded", output);
        return;
    }
    // Mapped only once stored: a refused image must not leave a number behind for every try.
    if (command.i == 0 && command.I != 0)
        state.image_numbers[command.I] = id;
    // kitty_put sends its own reply, so a transmit-and-place command is answered by that call and
    // not here as well.
    if (command.a == 'T')
        graphics::kitty_put(state, terminal, command, id, output);
    else
        graphics::kitty_reply(command, id, "OK", output);
}

// What one delete removes from an image: a single placement when one_placement is 1, otherwise all
// of them. The flag is needed because 0 is itself a valid placement id.
struct DeleteTarget {
    std::uint32_t image_id;
    std::uint32_t one_placement;
    std::uint32_t placement_id;
};

// Works in two steps: it first collects targets from the screen, the cursor or the keys, then
// removes them. Registry and events change only in the second step.
void delete_images(GraphicsState& state, vt::Terminal& terminal, KittyCommand const& command,
                   GraphicsOutput& output)
{
    // Setting bit 0x20 lowers an ASCII letter, so "A" and "a" choose the same targets. The capital
    // form also frees the image data.
    char const which = static_cast<char>(command.d | 0x20);
    bool const free_data = command.d >= 'A' && command.d <= 'Z';
    std::vector<DeleteTarget> targets;
    auto add_ref = [&](graphics::PlaceholderRef const& ref) {
        targets.push_back({ ref.image_id, ref.placement_id ? 1u : 0u, ref.placement_id.value_or(0) });
    };
    // The p key holds the number the program asked for, while a placement may be held under
    // another id. The lookup translates one into the other, and falls back to p itself if none was
    // asked for under it.
    auto add_image = [&](std::uint32_t image_id) {
        if (command.p == 0) {
            targets.push_back({ image_id, 0, 0 });
            return;
        }
        std::uint32_t placement = command.p;
        if (auto found = state.images.find(image_id); found != state.images.end()) {
            auto const& list = found->second.placements;
            auto const ref = std::find_if(list.begin(), list.end(),
                                          [&](PlacementRef const& r) { return r.requested == command.p; });
            if (ref != list.end())
                placement = ref->id;
        }
        targets.push_back({ image_id, 1, placement });
    };
    // Deletes cost what exists: with no placement held, the screen is not even read, and a
    // cell that names a placement already gone tells the pane nothing.
    bool const any_placement = std::any_of(state.images.begin(), state.images.end(),
                                           [](auto const& entry) { return !entry.second.placements.empty(); });
    // The kinds that name an image go on even with no placement held, since their capital forms
    // can still free its data.
    if (!any_placement && (which == 'a' || which == 'c'))
        return;
    switch (which) {
    case 'a': {
        // A picture covers many cells that name the same placement; the set reduces them to one
        // target each. Only the lines of the screen are read, from 0 up, not the history above
        // them.
        std::set<graphics::PlaceholderRef> refs;
        auto const lines = static_cast<std::int32_t>(terminal.screen_lines());
        for (std::int32_t line = 0; line < lines; ++line)
            graphics::collect_placeholder_cells(refs, graphics::read_placeholder_row(terminal, line));
        for (auto const& ref : refs)
            add_ref(ref);
        break;
    }
    case 'c': {
        auto const point = terminal.cursor().point;
        auto const row = graphics::read_placeholder_row(terminal, point.line.value);
        // The row read back may be shorter than the cursor's column, so the bound is checked
        // before the cell is looked at.
        if (point.column.value < row.size() && row[point.column.value])
            add_ref(*row[point.column.value]);
        break;
    }
    case 'i':
        add_image(command.i);
        break;
    case 'n': {
        auto const found = state.image_numbers.find(command.I);
        // An unknown number turns into image 0, which the loop below passes over when no such
        // image is held.
        add_image(found == state.image_numbers.end() ? 0 : found->second);
        break;
    }
    default:
        return;
    }
    for (auto const& target : targets) {
        auto found = state.images.find(target.image_id);
        if (found == state.images.end())
            continue;
        auto& list = found->second.placements;
        // Both branches give the number of placements removed, so that an image that had none
        // sends no event.
        auto const removed = target.one_placement
            ? std::erase_if(list, [&](PlacementRef const& ref) { return ref.id == target.placement_id; })
            : std::exchange(list, {}).size();
        if (removed > 0)
            output.events.emplace_back(
                graphics_event::PlacementRemoved { target.image_id, target.one_placement, target.placement_id });
        // Data is freed only when no placement is left: a capital delete of one placement out of
        // two keeps the image for the other.
        if (free_data && list.empty()) {
            std::uint32_t const id = target.image_id;
            // This erases the entry that found and list refer to, so neither may be used after it.
            state.forget_images(std::span(&id, 1));
            output.events.emplace_back(graphics_event::ImageRemoved { id });
        }
    }
}

}

// Reserves bytes under the limit, dropping the oldest waiting claims until they fit. With a limit
// of 100 and 90 held, a request for 30 needs the held amount down to 70. Claims dropped on the way
// stay dropped even when the request fails.
bool DecodeBudget::make_room(std::uint64_t bytes, std::uint64_t limit)
{
    // Besides refusing the hopeless case, this keeps limit - bytes from wrapping below zero in the
    // tests that follow.
    if (bytes > limit)
        return false;
    while (m_held.load() > limit - bytes && !m_waiting.empty()) {
        // The list holds weak pointers, so a claim that has already ended cannot be locked and is
        // just taken off.
        if (auto oldest = m_waiting.front().lock())
            oldest->drop();
        m_waiting.pop_front();
    }
    // A decode holds its bytes until it ends, and one running may leave too little room.
    if (m_held.load() > limit - bytes)
        return false;
    m_held.fetch_add(bytes);
    return true;
}

// Appends at the back, which keeps the list oldest first, as make_room expects. It does not keep
// the claim alive.
void DecodeBudget::track(std::shared_ptr<BudgetClaim> const& claim)
{
    // Claims decoded or let go leave only their husks behind: shed them so that the list stays
    // about as long as the claims alive (at most the images the registry keeps and their decodes).
    while (!m_waiting.empty() && m_waiting.front().expired())
        m_waiting.pop_front();
    // Ended claims behind a living one are out of reach of the loop above. The full sweep waits
    // for twice the image cap, so it does not run for each image.
    if (m_waiting.size() >= 2 * GraphicsState::max_images)
        std::erase_if(m_waiting, [](auto const& weak) { return weak.expired(); });
    m_waiting.push_back(claim);
}

// Counts down from 0xFFFFFFFF to 0x80000000 and starts over, which keeps away from the small ids
// programs tend to choose. Ids in use are skipped; the registry's cap means a free one is soon
// found.
std::uint32_t GraphicsState::next_image_id()
{
    while (true) {
        std::uint32_t const candidate = image_id_counter;
        image_id_counter = candidate <= 0x80000000u ? 0xFFFFFFFFu : candidate - 1;
        if (!images.contains(candidate))
            return candidate;
    }
}

// Counts down from 0xFFFFFF to 0x800000 and starts over. The ids stay within 24 bits because in
// the kitty protocol a placeholder cell carries its placement id in the underline colour.
std::uint32_t GraphicsState::next_placement_id()
{
    std::uint32_t const id = placement_id_counter;
    placement_id_counter = id <= 0x800000u ? 0xFFFFFFu : id - 1;
    return id;
}

// Both budget reservations come before the registry is touched, so a refusal leaves the images and
// their placements as they were.
bool GraphicsState::store_image(std::uint32_t id, std::uint32_t width, std::uint32_t height,
                                ImagePayload payload, GraphicsOutput& output)
{
    // A picture is decoded fitted into at most 4096 pixels a side, never whole (image_store.hpp),
    // so that is what it will cost, not its full size.
    auto const fitted = sys::image::fitted_size(width, height, sys::image::Fit {});
    // Four bytes for each pixel of the fitted size plus the payload: a fitted size of 1000 by 500
    // costs 2,000,000 bytes and the transmitted bytes on top.
    std::uint64_t const cost = std::uint64_t { fitted.width } * fitted.height * 4 + payload.bytes.size();
    // Read before the payload is moved into the claim, after which its size could no longer be
    // relied on.
    std::uint64_t const held = payload.bytes.size();
    if (!budget->try_add(cost))
        return false;
    if (!budget->make_room(held, memory_limit)) {
        // The first reservation has succeeded by now, so it has to be undone by hand; no claim
        // exists yet to carry it.
        budget->give_back(cost);
        return false;
    }
    auto claim = std::make_shared<BudgetClaim>(budget, cost, std::move(payload), held);
    budget->track(claim);
    // Sending an image again under a held id does not grow the map, so only a new id pushes the
    // oldest one out. This happens before the insertion, so the new image cannot be the one
    // chosen.
    if (!images.contains(id) && images.size() >= max_images) {
        auto const oldest = std::min_element(images.begin(), images.end(), [](auto const& a, auto const& b) {
            return a.second.serial < b.second.serial;
        });
        // Copied out because forget_images erases the map node that holds the key, and the id is
        // still needed for the event.
        std::uint32_t const victim = oldest->first;
        forget_images(std::span(&victim, 1));
        output.events.emplace_back(graphics_event::ImageRemoved { victim });
    }
    auto& image = images[id];
    // An image sent again starts with no placements and a new serial. No removal events are sent
    // for the old placements; the stored event is the only notice.
    image = StoredImage { {}, width, height, ++serial_counter };
    output.events.emplace_back(graphics_event::ImageStored { id, width, height, std::move(claim) });
    return true;
}

// Sends no event, so callers add ImageRemoved themselves. Entries in placement_order are left
// behind and are recognised as stale when the order is trimmed.
void GraphicsState::forget_images(std::span<std::uint32_t const> ids)
{
    for (auto const id : ids)
        images.erase(id);
    std::erase_if(image_numbers, [&](auto const& entry) {
        return std::find(ids.begin(), ids.end(), entry.second) != ids.end();
    });
}

// The image must be an entry of the registry under image_id, because trimming finds placements
// through that map. A placement being replaced has to be removed by the caller first, or both
// would be listed.
void GraphicsState::add_placement(StoredImage& image, std::uint32_t image_id, std::uint32_t requested,
                                  std::uint32_t id, GraphicsOutput& output, ImagePlacement const& placement)
{
    auto const serial = ++serial_counter;
    auto& list = image.placements;
    if (list.size() >= max_placements_per_image) {
        // The list is not kept in order (a replaced placement takes the last one's slot).
        auto const oldest = std::min_element(list.begin(), list.end(), [](PlacementRef const& a, PlacementRef const& b) {
            return a.serial < b.serial;
        });
        // The event is made before the erase, while the iterator still points at the placement.
        output.events.emplace_back(graphics_event::PlacementRemoved { image_id, 1, oldest->id });
        list.erase(oldest);
    }
    list.push_back({ requested, id, serial, placement });
    // The serial tells this placement from an earlier one with the same id, so the old entry in
    // the order cannot match the new placement.
    placement_order.emplace_back(image_id, serial);
    trim_placement_order(output);
}

// Holds the total over all images to max_placements. The order can be longer than the number of
// live placements, so its length alone is no reason to remove one.
void GraphicsState::trim_placement_order(GraphicsOutput& output)
{
    if (placement_order.size() <= max_placements)
        return;
    // Entries of placements removed or made again stay behind until they reach the front; past
    // twice the cap the order is made again from the live placements, so it never grows with
    // them (amortised, a sort per max_placements entries).
    if (placement_order.size() > 2 * max_placements) {
        // The serial stands first in the pair so that a plain sort puts the oldest placement in
        // front.
        std::vector<std::pair<std::uint64_t, std::uint32_t>> live;
        for (auto const& [id, image] : images)
            for (auto const& ref : image.placements)
                live.emplace_back(ref.serial, id);
        std::sort(live.begin(), live.end());
        placement_order.clear();
        for (auto const& [serial, id] : live)
            placement_order.emplace_back(id, serial);
    }
    // Counted once and then lowered by hand, since the count walks all images.
    std::size_t live = placement_count();
    while (placement_order.size() > max_placements) {
        auto const [oldest_image, oldest_serial] = placement_order.front();
        auto found = images.find(oldest_image);
        auto* list = found == images.end() ? nullptr : &found->second.placements;
        auto const ref = list ? std::find_if(list->begin(), list->end(),
                                             [&](PlacementRef const& r) { return r.serial == oldest_serial; })
                              : std::vector<PlacementRef>::iterator {};
        // A stale front entry costs nothing but its slot. With a cap of 3, four entries and a
        // stale front, dropping that entry ends the loop and no placement is lost.
        if (!list || ref == list->end()) {
            placement_order.pop_front();
            continue;
        }
        // The front is live but the total is within the cap, so the excess is stale entries
        // further back. They wait for their turn or for the rebuild.
        if (live <= max_placements)
            break;
        output.events.emplace_back(graphics_event::PlacementRemoved { oldest_image, 1, ref->id });
        list->erase(ref);
        --live;
        placement_order.pop_front();
    }
}

std::size_t GraphicsState::placement_count() const
{
    std::size_t count = 0;
    for (auto const& [id, image] : images)
        count += image.placements.size();
    return count;
}

namespace graphics {

// Rounds up to whole cells, at least one. The 0.001 absorbs rounding noise: 20.001 pixels over
// cells of 10 still make 2, while 21 make 3.
std::uint32_t cells(double n, double size)
{
    double const value = std::ceil(n / size - 0.001);
    std::uint32_t result = 0;
    // Casting a double outside the range of the integer is undefined, so NaN, negative and huge
    // values are caught first. A cell size of 0 ends up here too, as infinity or NaN.
    if (std::isnan(value) || value <= 0)
        result = 0;
    else if (value >= 4294967295.0)
        result = 0xFFFFFFFFu;
    else
        result = static_cast<std::uint32_t>(value);
    return std::max<std::uint32_t>(result, 1);
}

// Splits at commas and takes pieces of the form of one letter, "=" and a value. Unknown keys and
// malformed pieces are skipped, a repeated key takes its last value, and absent keys keep their
// defaults.
KittyCommand parse_kitty_command(std::string_view control)
{
    KittyCommand command;
    while (true) {
        auto const comma = control.find(',');
        auto const piece = control.substr(0, comma);
        if (piece.size() >= 2 && piece[1] == '=') {
            auto const value = piece.substr(2);
            // An empty value gives a zero character, which matches none of the actions, so "a=" is
            // answered as unsupported.
            char const first = value.empty() ? '\0' : value.front();
            switch (piece[0]) {
            case 'a': command.a = first; break;
            case 't': command.t = first; break;
            case 'd': command.d = first; break;
            case 'o': command.o = first == 'z'; break;
            case 'm': command.m = parse_u32(value) == 1; break;
            case 'C': command.C = parse_u32(value) == 1; break;
            case 'U': command.U = parse_u32(value) == 1; break;
            case 'q': command.q = parse_u32(value); break;
            case 'f': command.f = parse_u32(value); break;
            case 's': command.s = parse_u32(value); break;
            case 'v': command.v = parse_u32(value); break;
            case 'i': command.i = parse_u32(value); break;
            case 'I': command.I = parse_u32(value); break;
            case 'p': command.p = parse_u32(value); break;
            case 'x': command.x = parse_u32(value); break;
            case 'y': command.y = parse_u32(value); break;
            case 'w': command.w = parse_u32(value); break;
            case 'h': command.h = parse_u32(value); break;
            case 'X': command.X = parse_u32(value); break;
            case 'Y': command.Y = parse_u32(value); break;
            case 'c': command.c = parse_u32(value); break;
            case 'r': command.r = parse_u32(value); break;
            default: break;
            }
        }
        if (comma == std::string_view::npos)
            break;
        control.remove_prefix(comma + 1);
    }
    // "m=1" with a value that is not exactly a number (such as "m=1x") parses as 0 above, so
    // only the number 1 counts; the parse of an overflowing value counts as 0 too.
    return command;
}

void kitty_reply(KittyCommand const& command, std::uint32_t image_id, std::string_view message,
                 GraphicsOutput& output)
{
    // Without an id or a number the program could not tell which image a reply is about, so none
    // is sent.
    if (command.i == 0 && command.I == 0)
        return;
    // The q key mutes by level: 1 silences only "OK", 2 silences errors as well.
    std::uint32_t const level = message == "OK" ? 1 : 2;
    if (command.q >= level)
        return;
    // Appends to the replies already there. Image 7 with placement 3 is answered as "i=7,p=3;OK"
    // between the escape introducer and its terminator.
    auto& out = output.replies;
    out += "\x1b_Gi=";
    out += std::to_string(image_id);
    if (command.I != 0) {
        out += ",I=";
        out += std::to_string(command.I);
    }
    if (command.p != 0) {
        out += ",p=";
        out += std::to_string(command.p);
    }
    out += ';';
    out += message;
    out += "\x1b\\";
}

// Works out the source rectangle, the size and the cells of one placement, and answers exactly
// once on each path through it.
void kitty_put(GraphicsState& state, vt::Terminal& terminal, KittyCommand const& command, std::uint32_t image_id,
               GraphicsOutput& output)
{
    auto found = state.images.find(image_id);
    if (found == state.images.end()) {
        kitty_reply(command, image_id, "ENOENT:no such image", output);
        return;
    }
    std::uint32_t const W = found->second.width;
    std::uint32_t const H = found->second.height;
    // Clamping the origin first keeps W - sx from wrapping. In an image 100 wide, x=80 with w=50
    // leaves 20 columns of pixels, and x=120 leaves none, which is refused below.
    std::uint32_t const sx = std::min(command.x, W);
    std::uint32_t const sy = std::min(command.y, H);
    std::uint32_t const sw = command.w == 0 ? W - sx : std::min(command.w, W - sx);
    std::uint32_t const sh = command.h == 0 ? H - sy : std::min(command.h, H - sy);
    if (sw == 0 || sh == 0) {
        kitty_reply(command, image_id, "EINVAL:empty source rectangle", output);
        return;
    }
    ImagePlacement placement;
    // The source stays unset when the whole image is shown.
    if (sx != 0 || sy != 0 || sw != W || sh != H)
        placement.source = SourceRect { sx, sy, sw, sh };
    placement.offset_x = command.X;
    placement.offset_y = command.Y;
    placement.cell_width = state.cell_size.width;
    placement.cell_height = state.cell_size.height;
    double const cw = state.cell_size.width;
    double const ch = state.cell_size.height;

    // The program prints the placeholder cells of such a placement itself, so this branch only
    // registers it and does not call place_image.
    if (command.U) {
        placement.size = PlacementSize::fit();
        placement.columns = command.c ? command.c : cells(sw, cw);
        placement.rows = command.r ? command.r : cells(sh, ch);
        auto& list = found->second.placements;
        std::vector<PlacementRef> kept;
        for (auto const& ref : list) {
            // With a p, the placement asked for under that number is replaced. Without one, only
            // the earlier placeholder placement with id 0 goes; placements whose id differs from 0
            // stay.
            bool const drop = command.p != 0 ? ref.requested == command.p : (ref.requested == 0 && ref.id == 0);
            if (!drop)
                kept.push_back(ref);
            else if (ref.id != command.p)
                output.events.emplace_back(graphics_event::PlacementRemoved { image_id, 1, ref.id });
        }
        // The replaced ones are gone before the new one is added, so they do not count towards the
        // cap per image and push out another.
        list = std::move(kept);
        state.add_placement(found->second, image_id, command.p, command.p, output, placement);
        output.events.emplace_back(graphics_event::Placed { image_id, command.p, placement });
        kitty_reply(command, image_id, "OK", output);
        return;
    }

    double width = 0;
    double height = 0;
    // Both sides given stretch the picture to the box, whatever its proportions.
    if (command.c && command.r) {
        width = command.c * cw;
        height = command.r * ch;
        placement.columns = command.c;
        placement.rows = command.r;
    } else if (command.c) {
        width = command.c * cw;
        // The missing side follows the proportions of the source. For 200 by 100 pixels, c=10 and
        // cells of 10 by 20, the width is 100, the height 50 and the rows 3. The division is sound
        // because empty sources were refused above.
        height = double(sh) * width / sw;
        placement.columns = command.c;
        placement.rows = cells(height, ch);
    } else if (command.r) {
        height = command.r * ch;
        width = double(sw) * height / sh;
        placement.rows = command.r;
        placement.columns = cells(width, cw);
    } else {
        width = sw;
        height = sh;
        // At natural size the offset inside the first cell counts too: 20 pixels shifted by 5
        // reach into a third column of 10.
        placement.columns = cells(double(command.X) + sw, cw);
        placement.rows = cells(double(command.Y) + sh, ch);
    }
    placement.size = PlacementSize::pixels(static_cast<float>(width), static_cast<float>(height));
    // In the protocol C=1 asks for the cursor to stay where it is, hence the negation.
    place_image(state, terminal, image_id, command.p, placement, !command.C, output);
    kitty_reply(command, image_id, "OK", output);
}

// Everything before the first ";" is keys and the rest is payload. Without a ";" the whole text is
// keys and the payload is empty.
void handle_kitty_command(GraphicsState& state, vt::Terminal& terminal, std::span<std::uint8_t const> bytes,
                          GraphicsOutput& output)
{
    auto const text = as_text(bytes);
    auto const semicolon = text.find(';');
    auto const control = text.substr(0, semicolon);
    auto const payload = semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
    auto const command = parse_kitty_command(control);
    switch (command.a) {
    case 't':
    case 'T':
    case 'q':
        transmit(state, terminal, command, payload, output);
        return;
    case 'p': {
        std::uint32_t id = command.i;
        // A number takes precedence over i here. An unknown one becomes id 0, which kitty_put
        // answers with ENOENT when no such image is held.
        if (command.I != 0) {
            auto const found = state.image_numbers.find(command.I);
            id = found == state.image_numbers.end() ? 0 : found->second;
        }
        kitty_put(state, terminal, command, id, output);
        return;
    }
    case 'd':
        delete_images(state, terminal, command, output);
        return;
    default:
        kitty_reply(command, command.i, "EINVAL:unsupported action", output);
        return;
    }
}

// Reads the size from the header only and holds it to the same limits as raw pixels, so an
// oversized file is refused before it is decoded.
std::optional<ProbedImage> probe_payload(std::span<std::uint8_t const> bytes)
{
    auto const info = sys::image::probe(bytes);
    if (!info)
        return std::nullopt;
    ProbedImage image { info->width, info->height };
    // The sides are exchanged when the probe asks for it, so a 4000 by 3000 file can be registered
    // as 3000 by 4000, and placements are computed from that.
    if (info->swaps_sides())
        std::swap(image.width, image.height);
    if (!raw_size_ok(image.width, image.height))
        return std::nullopt;
    return image;
}

}

}
