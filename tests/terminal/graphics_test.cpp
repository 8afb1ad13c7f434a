// Inline images through the scanner and the terminal model: kitty graphics commands with their
// replies byte for byte and their events, iTerm2 files, sixel images, and the placeholder cells
// they leave in the grid.
#include "terminal/graphics.hpp"
#include "terminal/image_store.hpp"
#include "terminal/placeholder.hpp"
#include "terminal/scanner.hpp"

#include "../sys/image_fixtures.hpp"
#include "sys/base64.hpp"
#include "vt/processor.hpp"
#include "vt/terminal.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quorvex::terminal {
namespace {

using fixtures::Bytes;

std::string b64(Bytes const& bytes) { return sys::base64::encode(bytes); }

// Each event becomes one short string, so a test can compare a whole sequence of events, order
// included, with a single text.
std::string describe(GraphicsEvent const& event)
{
    struct Visitor {
        std::string operator()(graphics_event::ImageStored const& e) const
        {
            return "stored " + std::to_string(e.image_id) + " " + std::to_string(e.width) + "x"
                + std::to_string(e.height);
        }
        std::string operator()(graphics_event::Placed const& e) const
        {
            return "placed " + std::to_string(e.image_id) + "/" + std::to_string(e.placement_id) + " "
                + std::to_string(e.placement.columns) + "x" + std::to_string(e.placement.rows);
        }
        std::string operator()(graphics_event::PlacementRemoved const& e) const
        {
            // The middle number is a flag printed as 0 or 1: "5/1/16777215" takes away that one
            // placement, while "5/0/0" takes away every placement of image 5 and its last number
            // names nothing.
            return "unplaced " + std::to_string(e.image_id) + "/" + std::to_string(e.one_placement) + "/"
                + std::to_string(e.placement_id);
        }
        std::string operator()(graphics_event::ImageRemoved const& e) const
        {
            return "removed " + std::to_string(e.image_id);
        }
    };
    // The visitor has no catch-all overload, so a new kind of graphics event stops this from
    // compiling until it is given a text here.
    return std::visit(Visitor {}, event);
}

// A 20 × 6 terminal with 10 × 20 pixel cells, its scanner and its graphics state.
struct Pane {
    vt::Terminal terminal { vt::Options {}, vt::Size { 20, 6 } };
    vt::Processor processor;
    GraphicsState graphics;
    // Scanner and processor live as long as the pane, so a sequence cut between two feeds is
    // continued by the next one. The chunk, multipart and sixel step tests depend on that.
    OutputScanner scanner;
    std::vector<std::string> events;
    std::string replies;
    bool changed { false }; // the last feed's

    // Every expected cell count below follows from this size, rounded up: a 30 × 40 picture takes
    // 30 / 10 = 3 columns and 40 / 20 = 2 rows.
    Pane() { graphics.cell_size = { 10, 20 }; }

    // Feeds `bytes`; returns the replies of this feed and keeps the events.
    std::string feed(std::string_view bytes)
    {
        // The scan's output is local and only descriptions of its events are kept. The events die
        // when this returns, and with them their claims on the decode budget, so images fed in
        // separate calls do not add up against it.
        auto output = scanner.scan(terminal, processor, graphics,
                                   { reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size() });
        // Events are those of the last feed only. Tests use this to run a setup first and then
        // look at what one command alone reports.
        events.clear();
        for (auto const& event : output.events)
            if (auto const* g = std::get_if<GraphicsEvent>(&event))
                events.push_back(describe(*g));
        replies = output.replies;
        changed = output.changed;
        return output.replies;
    }
    std::string events_text() const
    {
        std::string out;
        for (auto const& e : events)
            out += (out.empty() ? "" : "; ") + e;
        return out;
    }
    std::pair<std::int32_t, std::size_t> cursor() const
    {
        return { terminal.cursor().point.line.value, terminal.cursor().point.column.value };
    }
    // The whole row is read even for one cell, because a placeholder may leave out its row, column
    // or high id byte and take them from its left neighbour. Empty means the cell shows no image.
    std::optional<graphics::PlaceholderRef> ref_at(std::int32_t line, std::size_t column) const
    {
        return graphics::read_placeholder_row(terminal, line)[column];
    }
};

std::string kitty(std::string_view control, std::string_view payload = {})
{
    // Builds ESC _ G, the keys, then the payload after a semicolon, closed by ESC \. Without a
    // payload the semicolon is left out too.
    std::string out = "\x1b_G" + std::string(control);
    if (!payload.empty())
        out += ";" + std::string(payload);
    return out + "\x1b\\";
}

std::string const red_png = b64(fixtures::solid_png(30, 40, 255, 0, 0)); // 3 × 2 cells

TEST(KittyGraphics, TransmitAndPutStoresPlacesAndRepliesByQuietLevel)
{
    Pane pane;
    EXPECT_EQ(pane.feed(kitty("a=T,f=100,i=7", red_png)), "\x1b_Gi=7;OK\x1b\\");
    // The put named no placement, so the terminal picked 16777215, which is 0xFFFFFF. Such ids
    // count down from there and still fit the 24 bits of the cell colour that carries them.
    EXPECT_EQ(pane.events_text(), "stored 7 30x40; placed 7/16777215 3x2");
    // The cursor ends one column right of the image's last cell, on its last row.
    EXPECT_EQ(pane.cursor(), (std::pair<std::int32_t, std::size_t> { 1, 3 }));
    ASSERT_TRUE(pane.ref_at(0, 0));
    EXPECT_EQ(pane.ref_at(0, 0)->image_id, 7u);
    EXPECT_EQ(pane.ref_at(1, 2)->placement_id, 16777215u);
    EXPECT_FALSE(pane.ref_at(0, 3));

    // q=1 silences OK but not errors, as the ENOENT on the next line shows; q=2 silences both.
    EXPECT_EQ(pane.feed(kitty("a=T,f=100,i=8,q=1", red_png)), "");
    EXPECT_EQ(pane.feed(kitty("a=p,i=99,q=1")), "\x1b_Gi=99;ENOENT:no such image\x1b\\");
    EXPECT_EQ(pane.feed(kitty("a=p,i=99,q=2")), "");
}

TEST(KittyGraphics, RepliesAndFailuresByteForByte)
{
    struct Case {
        char const* name;
        std::string input;
        std::string reply;
    };
    // A 2 × 2 picture in format 24 needs 2 × 2 × 3 = 12 bytes, so the first payload is exactly
    // enough and the second is one byte short.
    Bytes const twelve(12, 1);
    Bytes const eleven(11, 1);
    // TooWide and TooManyPixels send only 12 bytes and still get "bad image size" rather than
    // ENODATA, so the size is checked before the data. 8001 × 8001 makes 64,016,001 pixels.
    // EmptySourceRect starts at x=500 in a picture 30 pixels wide, which leaves nothing to show.
    std::vector<Case> const cases = {
        { "UnsupportedAction", kitty("a=x,i=3"), "\x1b_Gi=3;EINVAL:unsupported action\x1b\\" },
        { "BadBase64", kitty("i=3,f=24,s=1,v=1", "@@@@"), "\x1b_Gi=3;EINVAL:bad base64\x1b\\" },
        { "BothIds", kitty("i=3,I=4,f=24,s=1,v=1", "AAAA"), "\x1b_Gi=3,I=4;EINVAL:both i and I given\x1b\\" },
        { "NotDirect", kitty("i=3,t=f,f=24,s=1,v=1", "AAAA"),
          "\x1b_Gi=3;EINVAL:only direct transmission is supported\x1b\\" },
        { "RawShort", kitty("i=3,f=24,s=2,v=2", b64(eleven)), "\x1b_Gi=3;ENODATA:not enough pixel data\x1b\\" },
        { "RawEnough", kitty("i=3,f=24,s=2,v=2", b64(twelve)), "\x1b_Gi=3;OK\x1b\\" },
        { "TooWide", kitty("i=3,f=24,s=10001,v=1", b64(twelve)), "\x1b_Gi=3;EINVAL:bad image size\x1b\\" },
        { "TooManyPixels", kitty("i=3,f=24,s=8001,v=8001", b64(twelve)), "\x1b_Gi=3;EINVAL:bad image size\x1b\\" },
        { "NotAnImage", kitty("i=3,f=100", b64(twelve)),
          "\x1b_Gi=3;EBADPNG:not an image this terminal reads\x1b\\" },
        { "UnknownFormat", kitty("i=3,f=7", b64(twelve)), "\x1b_Gi=3;EINVAL:unknown format\x1b\\" },
        { "Query", kitty("a=q,i=31,f=100", red_png), "\x1b_Gi=31;OK\x1b\\" },
        { "QueryIsNotStored", kitty("a=p,i=31"), "\x1b_Gi=31;ENOENT:no such image\x1b\\" },
        { "NoIdNoReply", kitty("a=x"), "" },
        { "FailureWithoutIdIsSilent", kitty("f=24,s=2,v=2", b64(eleven)), "" },
        { "CompressedRawIsMeasuredLater", kitty("i=5,f=32,s=2,v=2,o=z", b64(fixtures::zlib_compress(Bytes(16, 9)))),
          "\x1b_Gi=5;OK\x1b\\" },
        { "CompressedPng", kitty("i=6,f=100,o=z", b64(fixtures::zlib_compress(fixtures::solid_png(3, 3, 1, 2, 3)))),
          "\x1b_Gi=6;OK\x1b\\" },
        { "EmptySourceRect", kitty("a=T,f=100,i=9,x=500", red_png), "\x1b_Gi=9;EINVAL:empty source rectangle\x1b\\" },
    };
    // One pane serves all the cases, so their order counts: QueryIsNotStored is only meaningful
    // because Query has just used id 31 successfully.
    Pane pane;
    for (auto const& c : cases)
        EXPECT_EQ(pane.feed(c.input), c.reply) << c.name;
}

TEST(KittyGraphics, ImageNumbersGetTerminalChosenIds)
{
    Pane pane;
    // With a number and no id the terminal picks the id, counting down from 4294967295 (the
    // largest 32-bit value), and the reply carries both so the program learns it. The put by
    // number on the next line finds the same image.
    EXPECT_EQ(pane.feed(kitty("f=100,I=3", red_png)), "\x1b_Gi=4294967295,I=3;OK\x1b\\");
    EXPECT_EQ(pane.feed(kitty("a=p,I=3")), "\x1b_Gi=4294967295,I=3;OK\x1b\\");
    EXPECT_EQ(pane.events_text(), "placed 4294967295/16777215 3x2");
    // Without i or I: stored under the next id, never answered.
    EXPECT_EQ(pane.feed(kitty("f=100", red_png)), "");
    EXPECT_EQ(pane.events_text(), "stored 4294967294 30x40");
}

TEST(KittyGraphics, ChunksAreAnsweredOnceWithTheFirstChunksKeys)
{
    auto const text = red_png;
    // Rounded down to a multiple of 4 so that each chunk holds whole base64 groups. For 200
    // characters, 200 / 3 is 66 and the cut falls at 64; the last chunk takes the remaining 72.
    auto const third = text.size() / 3 / 4 * 4;
    Pane pane;
    EXPECT_EQ(pane.feed(kitty("a=T,f=100,i=12,m=1", text.substr(0, third))), "");
    // The i=99 here is ignored: only the first chunk's keys count, so the single reply and the
    // events name image 12.
    EXPECT_EQ(pane.feed(kitty("m=1,i=99", text.substr(third, third))), "");
    EXPECT_EQ(pane.feed(kitty("m=0", text.substr(2 * third))), "\x1b_Gi=12;OK\x1b\\");
    EXPECT_EQ(pane.events_text(), "stored 12 30x40; placed 12/16777215 3x2");
}

TEST(KittyGraphics, DeletesRemovePlacementsAndUpperCaseForgets)
{
    // For a placement written into cells, the program's p is not the id in the grid: p=4 is first
    // 16777215 and, once replaced, 16777214. Virtual placements differ, as their p is used as it
    // is.
    Pane pane;
    pane.feed(kitty("a=t,f=100,i=5", red_png));
    pane.feed(kitty("a=p,i=5,p=4"));
    pane.feed(kitty("a=p,i=5,p=4"));
    // The second put with p=4 replaces the first.
    EXPECT_EQ(pane.events_text(), "unplaced 5/1/16777215; placed 5/16777214 3x2");
    EXPECT_EQ(pane.feed(kitty("a=d,d=i,i=5")), "");
    EXPECT_EQ(pane.events_text(), "unplaced 5/0/0");
    EXPECT_EQ(pane.feed(kitty("a=p,i=5")), "\x1b_Gi=5;OK\x1b\\");
    pane.feed(kitty("a=d,d=I,i=5"));
    EXPECT_EQ(pane.events_text(), "unplaced 5/0/0; removed 5");
    EXPECT_EQ(pane.feed(kitty("a=p,i=5")), "\x1b_Gi=5;ENOENT:no such image\x1b\\");
}

TEST(KittyGraphics, DeleteAllNamesEveryPlacementOnScreen)
{
    Pane pane;
    pane.feed(kitty("a=T,f=100,i=5,q=2", red_png));
    pane.feed("\r\n");
    pane.feed(kitty("a=T,f=100,i=6,q=2", red_png));
    pane.feed(kitty("a=d,d=a"));
    // d=a reports each placement by itself, unlike d=i with its one event for the image. The
    // second id is one lower although the image is another: terminal-chosen placement ids are
    // shared by the whole pane.
    EXPECT_EQ(pane.events_text(), "unplaced 5/1/16777215; unplaced 6/1/16777214");
}

TEST(KittyGraphics, VirtualPlacementsWriteNothing)
{
    Pane pane;
    pane.feed(kitty("a=T,f=100,i=5,U=1,p=2,c=4,r=1,q=2", red_png));
    // The size is the c=4, r=1 that was asked for, not the picture's own 3 × 2, and the placement
    // id is the program's own p=2. The program itself is expected to print the placeholder cells.
    EXPECT_EQ(pane.events_text(), "stored 5 30x40; placed 5/2 4x1");
    EXPECT_FALSE(pane.ref_at(0, 0));
    EXPECT_EQ(pane.cursor(), (std::pair<std::int32_t, std::size_t> { 0, 0 }));
}

TEST(KittyGraphics, ImagesOffDropsCommandsSilently)
{
    Pane pane;
    pane.graphics.images_enabled = false;
    // Even a query that names an id gets no answer, so a program asking for support sees a
    // terminal without images.
    EXPECT_EQ(pane.feed(kitty("a=q,i=1,f=100", red_png)), "");
    EXPECT_TRUE(pane.events.empty());
}

TEST(KittyGraphics, BudgetRefusesAndComesBackWhenClaimsGo)
{
    Pane pane;
    // Leaves room for 100 bytes. The 30 × 40 picture needs 30 × 40 × 4 = 4800 bytes once decoded,
    // before its file is even counted, and is refused.
    ASSERT_TRUE(pane.graphics.budget->try_add(DecodeBudget::ceiling - 100));
    EXPECT_EQ(pane.feed(kitty("i=2,f=100", red_png)), "\x1b_Gi=2;ENOMEM:too many images waiting to be decoded\x1b\\");
    pane.graphics.budget->give_back(DecodeBudget::ceiling - 100);

    GraphicsOutput output;
    ImagePayload payload;
    payload.bytes = Bytes(100, 1);
    EXPECT_TRUE(pane.graphics.store_image(1, 10, 10, payload, output));
    // The cost is the 100 undecoded bytes plus 10 × 10 × 4 = 400 for the decoded picture. That it
    // is exactly 500 also shows that the refused image above left no charge behind.
    EXPECT_EQ(pane.graphics.budget->used(), 500u);
    // Whoever holds the event last gives the cost back, decoded or not.
    output.events.clear();
    EXPECT_EQ(pane.graphics.budget->used(), 0u);
}

// Undecoded bytes waiting for their decode stay within the pane's memory limit: the oldest still
// waiting are given up for newer ones, one a decode has taken is not, and one larger than the
// limit is refused.
TEST(KittyGraphics, UndecodedBytesKeepToTheMemoryLimitDroppingTheOldestWaiting)
{
    GraphicsState graphics;
    // Room for two payloads of 100 bytes but not three. The pictures are 1 × 1, so what fills up
    // is the undecoded bytes that held() counts.
    graphics.memory_limit = 250;
    GraphicsOutput output;
    auto const store = [&](std::uint32_t id, std::size_t bytes) {
        ImagePayload payload;
        payload.bytes = Bytes(bytes, 1);
        return graphics.store_image(id, 1, 1, std::move(payload), output);
    };
    // Each successful store adds one event, so claim(n) belongs to image n + 1. Refused stores add
    // none, and std::get throws if any other kind of event turns up at that place.
    auto const claim = [&](std::size_t n) { return std::get<graphics_event::ImageStored>(output.events.at(n)).claim; };
    ASSERT_TRUE(store(1, 100));
    ASSERT_TRUE(store(2, 100));
    // Image 2 is now being decoded and can no longer be dropped, though it is older than images 3
    // and 4.
    auto const taken = claim(1)->take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->bytes.size(), 100u);
    // 200 + 100 would pass 250, so image 1, the oldest still waiting, is dropped: its claim is
    // marked and can no longer be taken, and 200 bytes remain held.
    ASSERT_TRUE(store(3, 100));
    EXPECT_TRUE(claim(0)->dropped());
    EXPECT_FALSE(claim(0)->take());
    EXPECT_EQ(graphics.budget->held(), 200u);
    // The taken bytes stay until their decode ends; the next oldest waiting ones make room.
    ASSERT_TRUE(store(4, 100));
    EXPECT_FALSE(claim(1)->dropped());
    EXPECT_TRUE(claim(2)->dropped());
    EXPECT_EQ(graphics.budget->held(), 200u);
    // Nothing waiting is left to drop while the taken bytes stay: too little room.
    ASSERT_TRUE(claim(3)->take());
    EXPECT_FALSE(store(5, 100));
    // One byte over the limit is refused whatever else is held; the last store of this test shows
    // that exactly 250 is accepted.
    EXPECT_FALSE(store(6, 251));
    output.events.clear();
    // The bytes taken from image 2 are still alive in this scope. The cost goes with the claims in
    // the events, not with the payload that was handed out.
    EXPECT_EQ(graphics.budget->held(), 0u);
    EXPECT_EQ(graphics.budget->used(), 0u);
    EXPECT_TRUE(store(7, 250));
}

// A transfer gathers no more than the memory limit allows to be held undecoded.
TEST(KittyGraphics, TransferStopsAtTheMemoryLimit)
{
    Pane pane;
    // The gathered size goes 1500, 3000, 4500. Reaching the limit exactly is allowed, so only the
    // third chunk goes over it, and the error names the id from the first chunk.
    pane.graphics.memory_limit = 3000;
    std::string const chunk(2000, 'A'); // 1500 bytes
    EXPECT_EQ(pane.feed(kitty("a=t,f=100,i=5,m=1", chunk)), "");
    EXPECT_EQ(pane.feed(kitty("m=1", chunk)), "");
    EXPECT_EQ(pane.feed(kitty("m=0", chunk)), "\x1b_Gi=5;EFBIG:image too large\x1b\\");
}

// Feeds `bytes` to the pane and applies its events to `store` the way the pane's side does, so
// both registries can be checked.
std::string feed_mirrored(Pane& pane, ImageStore& store, std::string_view bytes)
{
    auto output = pane.scanner.scan(pane.terminal, pane.processor, pane.graphics,
                                    { reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size() });
    // Events are applied in the order they came, since a placement refers to an image stored
    // earlier and a removal to a placement made earlier. No decode is run; the store only
    // registers the image as being decoded.
    for (auto& event : output.events) {
        auto* g = std::get_if<GraphicsEvent>(&event);
        if (!g)
            continue;
        RenderImages released;
        if (auto* e = std::get_if<graphics_event::ImageStored>(g))
            (void)store.begin_decoding(e->image_id, e->width, e->height, released);
        else if (auto* e = std::get_if<graphics_event::Placed>(g))
            store.apply(*e);
        else if (auto* e = std::get_if<graphics_event::PlacementRemoved>(g))
            store.apply(*e);
        else if (auto* e = std::get_if<graphics_event::ImageRemoved>(g))
            (void)store.remove_image(e->image_id);
    }
    return output.replies;
}

TEST(KittyGraphics, RepeatedPutsStayWithinThePlacementCaps)
{
    // "AAAA" is three zero bytes, the single pixel of a 1 × 1 picture in format 24: the cheapest
    // image there is, so that only the placement caps matter.
    std::string const five_images = kitty("a=t,f=24,s=1,v=1,i=1,q=2", "AAAA") + kitty("a=t,f=24,s=1,v=1,i=2,q=2", "AAAA")
        + kitty("a=t,f=24,s=1,v=1,i=3,q=2", "AAAA") + kitty("a=t,f=24,s=1,v=1,i=4,q=2", "AAAA")
        + kitty("a=t,f=24,s=1,v=1,i=5,q=2", "AAAA");
    struct Case {
        char const* name;
        std::string setup;
        // Gives the command for round n, as reply below gives the answer expected to it.
        std::function<std::string(std::size_t)> put;
        std::function<std::string(std::size_t)> reply;
        // Placements that must be left at the end, both in the terminal's registry and in the
        // store that follows its events.
        std::size_t held;
    };
    // The distinct puts vary c from 1 to 5000 so that neighbouring puts never count as repeats,
    // and C=1 keeps the cursor in place. The virtual ones get a new p each time. With five images
    // taking turns, the cap for the whole pane is reached rather than the one per image.
    std::vector<Case> const cases = {
        // The same put again names the placement it repeats: one placement, whatever the count.
        { "IdenticalPutsCoalesce", kitty("a=t,f=24,s=1,v=1,i=7,q=2", "AAAA"),
          [](std::size_t) { return kitty("a=p,i=7,c=1,r=1"); },
          [](std::size_t) { return std::string("\x1b_Gi=7;OK\x1b\\"); }, 1 },
        { "ByImageNumberCoalesce", kitty("a=t,f=24,s=1,v=1,I=3,q=2", "AAAA"),
          [](std::size_t) { return kitty("a=p,I=3,c=1,r=1,C=1"); },
          [](std::size_t) { return std::string("\x1b_Gi=4294967295,I=3;OK\x1b\\"); }, 1 },
        { "DistinctPutsOfOneImage", kitty("a=t,f=24,s=1,v=1,i=7,q=2", "AAAA"),
          [](std::size_t n) { return kitty("a=p,i=7,C=1,r=1,c=" + std::to_string(n % 5000 + 1)); },
          [](std::size_t) { return std::string("\x1b_Gi=7;OK\x1b\\"); }, GraphicsState::max_placements_per_image },
        { "VirtualPlacementsOfOneImage", kitty("a=t,f=24,s=1,v=1,i=7,q=2", "AAAA"),
          [](std::size_t n) { return kitty("a=p,i=7,U=1,c=1,r=1,p=" + std::to_string(n + 1)); },
          [](std::size_t n) { return "\x1b_Gi=7,p=" + std::to_string(n + 1) + ";OK\x1b\\"; },
          GraphicsState::max_placements_per_image },
        { "VirtualPlacementsOfFiveImages", five_images,
          [](std::size_t n) { return kitty("a=p,U=1,c=1,r=1,i=" + std::to_string(n % 5 + 1) + ",p=" + std::to_string(n + 1)); },
          [](std::size_t n) { return "\x1b_Gi=" + std::to_string(n % 5 + 1) + ",p=" + std::to_string(n + 1) + ";OK\x1b\\"; },
          GraphicsState::max_placements },
    };
    // More than the cap for the whole pane, so every case that does not coalesce has to drop old
    // placements.
    std::size_t const puts = GraphicsState::max_placements + 1000;
    for (auto const& c : cases) {
        Pane pane;
        ImageStore store;
        feed_mirrored(pane, store, c.setup);
        std::string input;
        std::string expected;
        for (std::size_t n = 0; n < puts; ++n) {
            input += c.put(n);
            expected += c.reply(n);
        }
        // Everything goes through one scan, and every put is still answered OK: making room by
        // dropping an old placement is reported as an event, never as an error to the program.
        EXPECT_EQ(feed_mirrored(pane, store, input), expected) << c.name;
        EXPECT_EQ(pane.graphics.placement_count(), c.held) << c.name;
        // The order list may be longer than the number of live placements, but it must stay
        // bounded and not grow with each put.
        EXPECT_LE(pane.graphics.placement_order.size(), 2 * GraphicsState::max_placements) << c.name;
        EXPECT_EQ(store.placements.size(), c.held) << c.name;
    }
}

TEST(KittyGraphics, TheOldestPlacementIsTheOneDropped)
{
    Pane pane;
    ImageStore store;
    feed_mirrored(pane, store, kitty("a=t,f=24,s=1,v=1,i=7,q=2", "AAAA"));
    std::string input;
    // One placement more than an image may have, so exactly p=1 is dropped. U=1 makes the
    // placement ids equal to p, which lets the checks below name them directly.
    for (std::size_t p = 1; p <= GraphicsState::max_placements_per_image + 1; ++p)
        input += kitty("a=p,i=7,U=1,q=2,p=" + std::to_string(p));
    feed_mirrored(pane, store, input);
    EXPECT_FALSE(store.placements.contains({ 7, 1 }));
    EXPECT_TRUE(store.placements.contains({ 7, 2 }));
    EXPECT_TRUE(store.placements.contains({ 7, GraphicsState::max_placements_per_image + 1 }));
    // Deleting placements and putting again reuses the room instead of dropping more.
    feed_mirrored(pane, store, kitty("a=d,d=i,i=7,p=2") + kitty("a=p,i=7,U=1,q=2,p=1"));
    EXPECT_TRUE(store.placements.contains({ 7, 1 }));
    EXPECT_TRUE(store.placements.contains({ 7, 3 }));
    EXPECT_EQ(pane.graphics.placement_count(), GraphicsState::max_placements_per_image);
}

TEST(KittyGraphics, DeletesReportOnlyPlacementsThatExist)
{
    struct Case {
        char const* name;
        std::string setup;
        std::string command;
        std::string events;
    };
    std::string const image = kitty("a=t,f=24,s=1,v=1,i=7,q=2", "AAAA");
    // AllAgainAfterAll places and deletes in its setup, so the second delete must find nothing.
    // AllWithOne is the counterpart that does report, which shows that the empty results are not
    // just a delete that never works.
    Case const cases[] = {
        { "AllWithNothingPlaced", image, kitty("a=d,d=a"), "" },
        { "AllAgainAfterAll", image + kitty("a=p,i=7,q=2") + kitty("a=d,d=a"), kitty("a=d,d=a"), "" },
        { "ImageWithNothingPlaced", image, kitty("a=d,d=i,i=7"), "" },
        { "UnknownImage", image, kitty("a=d,d=i,i=9"), "" },
        { "UnknownNumber", image, kitty("a=d,d=n,I=4"), "" },
        { "UnderTheCursorWithNothing", image, kitty("a=d,d=c"), "" },
        { "AllWithOne", image + kitty("a=p,i=7,q=2"), kitty("a=d,d=a"), "unplaced 7/1/16777215" },
    };
    for (auto const& c : cases) {
        Pane pane;
        pane.feed(c.setup);
        pane.feed(c.command);
        EXPECT_EQ(pane.events_text(), c.events) << c.name;
    }
}

TEST(KittyGraphics, PlacementsWriteAtMostOneScreenOfRows)
{
    // The 20 × 6 pane: a put of 297 rows writes six, and the cursor ends on the last of them.
    Pane pane;
    pane.feed(kitty("a=t,f=24,s=1,v=1,i=7,q=2", "AAAA"));
    pane.feed("\x1b[3;1H" + kitty("a=p,i=7,c=2,r=297,q=2"));
    EXPECT_EQ(pane.cursor(), (std::pair<std::int32_t, std::size_t> { 5, 2 }));
    EXPECT_EQ(pane.terminal.total_lines(), 8u); // two lines scrolled away, not 293
    EXPECT_TRUE(pane.ref_at(5, 1));
    EXPECT_TRUE(pane.ref_at(0, 0));
}

TEST(KittyGraphics, StoredImagesBeyondTheCapDropTheOldest)
{
    Pane pane;
    ImageStore store;
    std::string input;
    // Ten images too many, each under its own number, so numbers 1 to 10 must go together with
    // their images. If their entries stayed, the table of numbers would grow without end.
    std::size_t const count = GraphicsState::max_images + 10;
    for (std::size_t n = 1; n <= count; ++n)
        input += kitty("a=t,f=24,s=1,v=1,q=2,I=" + std::to_string(n), "AAAA");
    feed_mirrored(pane, store, input);
    EXPECT_EQ(pane.graphics.images.size(), GraphicsState::max_images);
    EXPECT_EQ(pane.graphics.image_numbers.size(), GraphicsState::max_images);
    EXPECT_EQ(store.images.size(), GraphicsState::max_images);
    // The number no longer leads to an image, so there is no id to report and the reply says i=0.
    EXPECT_EQ(feed_mirrored(pane, store, kitty("a=p,I=1")), "\x1b_Gi=0,I=1;ENOENT:no such image\x1b\\");
    // q=1 still lets errors through, so the empty reply means that the newest image was found.
    EXPECT_EQ(feed_mirrored(pane, store, kitty("a=p,q=1,I=" + std::to_string(count))), "");
    EXPECT_EQ(pane.graphics.placement_count(), 1u);
}

TEST(KittyGraphics, RefusedImagesLeaveNoNumberBehind)
{
    Pane pane;
    // Takes the whole budget, so every store below is refused. The replies are silenced by q=2;
    // what matters is that neither an image nor its number stays registered.
    ASSERT_TRUE(pane.graphics.budget->try_add(DecodeBudget::ceiling));
    for (int n = 1; n <= 50; ++n)
        pane.feed(kitty("a=t,f=24,s=1,v=1,q=2,I=" + std::to_string(n), "AAAA"));
    EXPECT_TRUE(pane.graphics.image_numbers.empty());
    EXPECT_TRUE(pane.graphics.images.empty());
    pane.graphics.budget->give_back(DecodeBudget::ceiling);
}

TEST(KittyParser, KeysAndValues)
{
    // A key given twice takes its last value: i ends as 9 after a value too big for 32 bits, and
    // the empty a= at the end clears the earlier T. The bare q and the unknown zz are skipped
    // without ending the parse, and C=2 does not switch C on.
    auto const c = graphics::parse_kitty_command("a=T,f=24,s=+5,v=x,i=4294967296,m=1,o=zlib,C=2,q,zz=3,i=9,a=");
    EXPECT_EQ(c.a, '\0');
    EXPECT_EQ(c.f, 24u);
    EXPECT_EQ(c.s, 5u);
    EXPECT_EQ(c.v, 0u);
    EXPECT_EQ(c.i, 9u);
    EXPECT_TRUE(c.m);
    EXPECT_TRUE(c.o);
    EXPECT_FALSE(c.C);
}

TEST(ItermImages, SizesAndPlacement)
{
    // With width=50% the picture gets 10 columns, 100 pixels; keeping its shape makes it 133.3
    // pixels high, 7 rows. With width=200px it is 266.7 pixels high, 14 rows, and the cursor stays
    // in column 19 because there is no column after it. Without inline=1 nothing is stored at all.
    struct Case {
        char const* arguments;
        std::string events;
        std::pair<std::int32_t, std::size_t> cursor;
    };
    // A 30 × 40 picture in 10 × 20 cells on a 20-column screen.
    Case const cases[] = {
        { "inline=1", "stored 4294967295 30x40; placed 4294967295/16777215 3x2", { 1, 3 } },
        { "inline=1;width=50%", "stored 4294967295 30x40; placed 4294967295/16777215 10x7", { 5, 10 } },
        { "inline=1;width=10;height=5;preserveAspectRatio=0", "stored 4294967295 30x40; placed 4294967295/16777215 10x5",
          { 4, 10 } },
        { "inline=1;width=200px;height=auto", "stored 4294967295 30x40; placed 4294967295/16777215 20x14", { 5, 19 } },
        { "inline=1;doNotMoveCursor=1", "stored 4294967295 30x40; placed 4294967295/16777215 3x2", { 0, 0 } },
        { "name=eA==", "", { 0, 0 } },
        { "inline=0", "", { 0, 0 } },
    };
    for (auto const& c : cases) {
        Pane pane;
        pane.feed("\x1b]1337;File=" + std::string(c.arguments) + ":" + red_png + "\x07");
        EXPECT_EQ(pane.events_text(), c.events) << c.arguments;
        EXPECT_EQ(pane.cursor(), c.cursor) << c.arguments;
    }
}

TEST(ItermImages, WideImagesAreScaledDownToTheRoomLeft)
{
    Pane pane;
    // Puts the cursor in column 10, leaving half of the 20 columns. The stored event keeps the
    // picture's full size; only the placement is scaled.
    pane.feed("0123456789");
    pane.feed("\x1b]1337;File=inline=1:" + b64(fixtures::solid_png(400, 100, 1, 2, 3)) + "\x07");
    // 100 pixels are left to the right edge: 400 × 100 becomes 100 × 25, 10 × 2 cells.
    EXPECT_EQ(pane.events_text(), "stored 4294967295 400x100; placed 4294967295/16777215 10x2");
}

TEST(ItermImages, MultipartTransfersShowAtTheEnd)
{
    Pane pane;
    // Not rounded to a multiple of 4 as in the kitty chunk test, so a part may end inside a base64
    // group and must still join up with the next.
    auto const half = red_png.size() / 2;
    pane.feed("\x1b]1337;MultipartFile=inline=1\x07");
    pane.feed("\x1b]1337;FilePart=" + red_png.substr(0, half) + "\x07");
    EXPECT_TRUE(pane.events.empty());
    pane.feed("\x1b]1337;FilePart=" + red_png.substr(half) + "\x07");
    pane.feed("\x1b]1337;FileEnd\x07");
    EXPECT_EQ(pane.events_text(), "stored 4294967295 30x40; placed 4294967295/16777215 3x2");
    // FileEnd closed the transfer, so a part that arrives without a new MultipartFile is ignored,
    // even though its data is a complete picture.
    pane.feed("\x1b]1337;FilePart=" + red_png + "\x07\x1b]1337;FileEnd\x07");
    EXPECT_TRUE(pane.events.empty());
}

TEST(ItermImages, SizeValues)
{
    using U = graphics::ItermSize::Unit;
    struct Case {
        char const* text;
        graphics::ItermSize size;
    };
    // The bare {} is the automatic size. Zero, negative and infinite values, and a unit without a
    // number, fall back to it instead of failing.
    Case const cases[] = {
        { "10", { U::Cells, 10 } }, { "2.5", { U::Cells, 2.5f } }, { "+3", { U::Cells, 3 } },
        { "1e2", { U::Cells, 100 } }, { "20px", { U::Pixels, 20 } }, { "50%", { U::Percent, 50 } },
        { "auto", {} }, { "0", {} }, { "-4", {} }, { "px", {} }, { "inf", {} },
    };
    for (auto const& c : cases)
        EXPECT_EQ(graphics::parse_iterm_size(c.text), c.size) << c.text;
}

// ---- sixel ------------------------------------------------------------------------------------

struct SixelResult {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    Bytes pixels;
};

std::optional<SixelResult> decode_sixel(std::string_view parameters, std::string_view data)
{
    // The parameters are the text between ESC P and q. The second one decides about unpainted
    // pixels: 1 leaves them transparent, 0 and 2 fill them with register 0.
    SixelDecoder decoder(parameters);
    decoder.feed({ reinterpret_cast<std::uint8_t const*>(data.data()), data.size() });
    auto image = decoder.finish();
    if (!image)
        return std::nullopt;
    return SixelResult { image->width, image->height, image->pixels };
}

TEST(Sixel, ColoursRepeatsAndRasterAttributes)
{
    struct Case {
        char const* name;
        char const* parameters;
        char const* data;
        std::uint32_t width;
        std::uint32_t height;
        std::array<std::uint8_t, 4> first_pixel;
    };
    // A sixel is its character minus 63, with the lowest bit on top: ~ is 63 and paints all six
    // pixels, @ is 1 and paints the top one, A is 2 and paints only the second. So #1A is two
    // pixels high with its first one unpainted. In RasterHeightEndsAtTheBand the declared width of
    // 100 is kept, but the height is that of the one band painted, 6 rather than 50.
    Case const cases[] = {
        { "RgbRegister", "0;1", "#1;2;100;0;0~", 1, 6, { 255, 0, 0, 255 } },
        { "HlsHueZeroIsBlue", "0;1", "#2;1;0;50;100~", 1, 6, { 0, 0, 255, 255 } },
        { "HlsHue120IsRed", "0;1", "#2;1;120;50;100~", 1, 6, { 255, 0, 0, 255 } },
        { "Repeat", "0;1", "#1!5~", 5, 6, { 51, 51, 204, 255 } },
        { "RepeatZeroIsOne", "0;1", "#1!0~", 1, 6, { 51, 51, 204, 255 } },
        { "RasterHeightEndsAtTheBand", "0;1", "\"1;1;100;50#1~", 100, 6, { 51, 51, 204, 255 } },
        { "TransparentKeepsUnpainted", "0;1", "#1@", 1, 1, { 51, 51, 204, 255 } },
        { "OpaqueFillsWithRegisterZero", "0;0", "#1A", 1, 2, { 0, 0, 0, 255 } },
        { "SecondBand", "0;2", "#3~-~", 1, 12, { 51, 204, 51, 255 } },
    };
    for (auto const& c : cases) {
        auto const image = decode_sixel(c.parameters, c.data);
        ASSERT_TRUE(image) << c.name;
        EXPECT_EQ(image->width, c.width) << c.name;
        EXPECT_EQ(image->height, c.height) << c.name;
        EXPECT_EQ((std::array<std::uint8_t, 4> { image->pixels[0], image->pixels[1], image->pixels[2], image->pixels[3] }),
                  c.first_pixel)
            << c.name;
    }
    // The same data as OpaqueFillsWithRegisterZero, but here the unpainted top pixel has alpha 0.
    auto const transparent = decode_sixel("0;1", "#1A");
    EXPECT_EQ(transparent->pixels[3], 0);
    // Defining a colour and moving between bands paints nothing, and a stream without a single
    // sixel gives no image.
    EXPECT_FALSE(decode_sixel("0;0", "#1;2;0;0;0$-"));
}

// A picture shaped like img2sixel's output: raster attributes, 256 RGB registers (some HLS),
// then per band a few colour passes of single sixels and repeats joined by "$", the last band
// running past the declared height. Deterministic, so its pixels hash the same every run.
std::string quantised_picture(int width, int height, std::uint32_t seed)
{
    // A linear congruential generator that relies on unsigned wrap-around. The low eight bits are
    // shifted away because they repeat after few steps. Any change to the constants or to the
    // number or order of calls changes the pictures and so their hashes.
    std::uint32_t state = seed;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    std::string out = "\"1;1;" + std::to_string(width) + ";" + std::to_string(height);
    for (int r = 0; r < 256; ++r) {
        // One statement each: the operands of a chain of + may be evaluated in any order.
        auto const x = next() % 101;
        auto const y = next() % 101;
        auto const z = next() % 101;
        // Registers divisible by 17 (0, 17, up to 255) are given as HLS, 16 of them, and the other
        // 240 as RGB percentages.
        out += "#" + std::to_string(r) + (r % 17 ? ";2;" : ";1;") + std::to_string(x) + ";" + std::to_string(y) + ";"
            + std::to_string(z);
    }
    // Goes at least one pixel past the declared height: for 61 rows, 72 / 6 = 12 bands make 72
    // rows, and for 200, 35 bands make 210. These are the heights expected in the hash test.
    for (int band = 0; band < (height + 11) / 6; ++band) {
        for (int pass = 0; pass < 5; ++pass) {
            out += "#" + std::to_string(next() % 256);
            int x = static_cast<int>(next() % 7);
            // The ? is an empty sixel that only moves to the right. A lead of 0 is written as !0?,
            // which counts as one, so such a pass sits one column further right than x says.
            out += "!" + std::to_string(x) + "?";
            // A run starts at width + 2 at the latest and is at most 9 long, so a pass ends by
            // width + 11, or one further after a !0? lead. That is how a declared width of 97 can
            // come out as 108 or 109.
            while (x < width + 3) {
                int const run = 1 + static_cast<int>(next() % 9);
                char const sixel = static_cast<char>('?' + next() % 64);
                // Runs of one to three are written out and longer ones use the repeat command, so
                // the decoder meets both forms.
                out += run > 3 ? "!" + std::to_string(run) + sixel : std::string(static_cast<std::size_t>(run), sixel);
                x += run;
            }
            out += "$";
        }
        out += "-";
    }
    return out;
}

TEST(Sixel, PicturesDecodeToTheSamePixels)
{
    // Hashes of whole decoded pictures (FNV-1a over the RGBA bytes): a faster decoder must paint
    // exactly the same pixels, fed at once or in pieces that split every kind of command.
    struct Case {
        char const* parameters;
        int width;
        int height;
        std::uint32_t seed;
        std::uint32_t out_width;
        std::uint32_t out_height;
        std::uint64_t hash;
    };
    Case const cases[] = {
        { "0;0", 97, 61, 1, 108, 72, 0xc22d7ac8bab8facc },
        { "0;1", 97, 61, 2, 109, 72, 0xceaffb4873757a4c },
        { "", 300, 200, 3, 312, 210, 0xbc24628963d71020 },
    };
    for (auto const& c : cases) {
        auto const data = quantised_picture(c.width, c.height, c.seed);
        // The whole stream at once, then pieces of 1, 7 and 4096 bytes. With single bytes every
        // number, repeat and colour definition is cut at each possible place, and the hash must
        // not change.
        for (std::size_t piece : { data.size(), std::size_t { 1 }, std::size_t { 7 }, std::size_t { 4096 } }) {
            SixelDecoder decoder(c.parameters);
            for (std::size_t at = 0; at < data.size(); at += piece)
                decoder.feed({ reinterpret_cast<std::uint8_t const*>(data.data()) + at, std::min(piece, data.size() - at) });
            auto const image = decoder.finish();
            ASSERT_TRUE(image) << c.seed;
            // Started afresh for each piece size, so each one is compared with the recorded hash
            // by itself. The multiplication wraps at 64 bits.
            std::uint64_t hash = 0xcbf29ce484222325;
            for (auto const b : image->pixels)
                hash = (hash ^ b) * 0x100000001b3;
            EXPECT_EQ(image->width, c.out_width) << c.seed;
            EXPECT_EQ(image->height, c.out_height) << c.seed;
            EXPECT_EQ(hash, c.hash) << c.seed << " " << piece;
        }
    }
}

TEST(Sixel, PaintingPastTheCapGrowsNothing)
{
    SixelDecoder decoder("0;1");
    std::string const data = "#1!20000~~~";
    decoder.feed({ reinterpret_cast<std::uint8_t const*>(data.data()), data.size() });
    // Checked before finish(), so it is the canvas being painted that stays small, not just the
    // finished image that is cut.
    EXPECT_LE(decoder.canvas_width(), 10000u);
    auto const image = decoder.finish();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 10000u);
    // Tall streams stop at 10000 rows however many bands follow.
    SixelDecoder tall("0;1");
    std::string bands;
    for (int i = 0; i < 2000; ++i)
        bands += "~-";
    // 2000 bands of six rows would be 12,000 rows.
    tall.feed({ reinterpret_cast<std::uint8_t const*>(bands.data()), bands.size() });
    EXPECT_LE(tall.canvas_height(), 10000u);
}

TEST(Sixel, ImagesArePlacedAndTheCursorGoesBelow)
{
    Pane pane;
    pane.feed("ab\x1bP0;1q#1!25~-!25~-!25~-!25~\x1b\\");
    // 25 × 24 pixels: 3 × 2 cells from column 2; then the cursor goes to column 0 below.
    EXPECT_EQ(pane.events_text(), "stored 4294967295 25x24; placed 4294967295/16777215 3x2");
    EXPECT_EQ(pane.cursor(), (std::pair<std::int32_t, std::size_t> { 2, 0 }));
    EXPECT_TRUE(pane.ref_at(1, 4));
}

TEST(Sixel, OnlyImageDataChangesNothingOnScreen)
{
    // The reader wakes the painter only for chunks that changed something: the middle of an
    // image's data does not; a sequence's start and its end (the placement) do.
    struct Step {
        char const* bytes;
        bool changed;
    };
    // The steps run on one pane and continue each other: the first four are one sixel image, the
    // next two another, and the last two one kitty command that is never closed. Colour
    // definitions and new bands in the middle are image data too and must not wake the painter.
    Step const steps[] = {
        { "ab\x1bP0;1q#1!25~", true },
        { "-!25~-!25~", false },
        { "#2;2;0;0;100!25~", false },
        { "-!25~\x1b\\", true },
        { "\x1bP0;1q#1!5~", true },
        { "\x1b\\x", true },
        { "\x1b_Gi=1,a=t,f=24,s=1,v=1;AAAA", true },
        { "AAAAAAAA", false },
    };
    Pane pane;
    for (auto const& step : steps) {
        pane.feed(step.bytes);
        EXPECT_EQ(pane.changed, step.changed) << step.bytes;
    }
}

TEST(Sixel, ImagesOffSkipsTheDataUndecoded)
{
    Pane pane;
    pane.graphics.images_enabled = false;
    // The x after the terminator is the only thing to reach the screen, so the cursor ends in
    // column 1. Skipped data must not be printed as text, nor move the cursor as an image would.
    pane.feed("\x1bP0;1q#1!25~\x1b\\x");
    EXPECT_TRUE(pane.events.empty());
    EXPECT_EQ(pane.cursor(), (std::pair<std::int32_t, std::size_t> { 0, 1 }));
}

// A sixel's canvas counts against the pane's image memory: half the limit at most, the rest
// clipped; with no image memory at all nothing is stored.
TEST(Sixel, CanvasStaysWithinHalfTheImageMemory)
{
    // Declares 1000 × 600 pixels and paints 100 bands of 6 rows. Register 1 is chosen once and
    // stays selected across the bands.
    std::string sixel = "\x1bP0;1q\"1;1;1000;600#1";
    for (int band = 0; band < 100; ++band)
        sixel += "!1000~-";
    sixel += "\x1b\\";
    struct Case {
        std::uint64_t limit;
        char const* events;
    };
    // With a limit of 1 MiB the canvas may use 524,288 bytes. A row takes 1000 × 4 bytes, so 131
    // rows fit, which is 7 cell rows of 20 pixels. The width stays at 100 columns although the
    // screen has 20: a sixel image is not scaled to fit.
    Case const cases[] = {
        { UINT64_MAX, "stored 4294967295 1000x600; placed 4294967295/16777215 100x30" },
        { 1 << 20, "stored 4294967295 1000x131; placed 4294967295/16777215 100x7" },
        { 0, "" },
    };
    for (auto const& c : cases) {
        Pane pane;
        pane.graphics.memory_limit = c.limit;
        pane.feed(sixel);
        EXPECT_EQ(pane.events_text(), c.events) << c.limit;
    }
}

// ---- placeholder cells ------------------------------------------------------------------------

TEST(Placeholders, DiacriticTableEnds)
{
    // Rows and columns are written as combining marks, and the table of marks ends at index 296,
    // so 297 different values can be told apart. diacritic_index goes the other way and is empty
    // for a mark outside the table.
    EXPECT_EQ(graphics::diacritic(0), 0x0305u);
    EXPECT_EQ(graphics::diacritic(4), 0x0312u);
    EXPECT_EQ(graphics::diacritic(148), 0x1A7Bu);
    EXPECT_EQ(graphics::diacritic(296), 0x1D244u);
    EXPECT_EQ(graphics::diacritic_index(0x1D244), 296);
    EXPECT_EQ(graphics::diacritic_index(0x0305), 0);
    EXPECT_FALSE(graphics::diacritic_index(0x0300));
}

vt::Color rgb(std::uint32_t v)
{
    // Keeps the low 24 bits, so rgb(7) is the colour 0, 0, 7. Bits above that do not fit a colour;
    // for image ids they travel in the third mark.
    return vt::Color::rgb({ std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v) });
}

TEST(Placeholders, CellsInheritFromTheLeftNeighbour)
{
    using graphics::decode_placeholder_cell;
    using graphics::diacritic;
    char32_t const p = graphics::placeholder_character;
    // The marks stand for row, column and the high byte of the image id, in that order. With
    // foreground 7 and a third mark of 1 the id is 0x01000007, and the second colour, 9, is the
    // placement id.
    std::u32string const row2_col5 { diacritic(2), diacritic(5), diacritic(1) };
    auto const first = decode_placeholder_cell(p, row2_col5, rgb(7), rgb(9), std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (graphics::PlaceholderCell { 0x01000007, 9, 2, 5 }));
    // Row only: continues the row, column + 1, high byte inherited.
    auto const next = decode_placeholder_cell(p, std::u32string { diacritic(2) }, rgb(7), rgb(9), first);
    EXPECT_EQ(*next, (graphics::PlaceholderCell { 0x01000007, 9, 2, 6 }));
    // Nothing at all: everything from the neighbour.
    EXPECT_EQ(*decode_placeholder_cell(p, {}, rgb(7), rgb(9), next), (graphics::PlaceholderCell { 0x01000007, 9, 2, 7 }));
    // Another placement breaks inheritance.
    EXPECT_EQ(*decode_placeholder_cell(p, {}, rgb(7), rgb(8), next), (graphics::PlaceholderCell { 7, 8, 0, 0 }));
    // A named foreground makes it an ordinary character; an indexed one counts.
    EXPECT_FALSE(decode_placeholder_cell(p, {}, vt::default_foreground, std::nullopt, std::nullopt));
    EXPECT_EQ(decode_placeholder_cell(p, {}, vt::Color::indexed(42), std::nullopt, std::nullopt)->image_id, 42u);
    EXPECT_FALSE(decode_placeholder_cell(U'x', {}, rgb(7), std::nullopt, std::nullopt));
}

TEST(Placeholders, PlacingWritesCellsAndMovesTheCursor)
{
    // Calls the placing code directly, without a command or a stored image. The placement id is
    // always 0 and the events are thrown away, so only the grid and the cursor are looked at.
    auto place = [](Pane& pane, std::uint32_t id, std::uint32_t columns, std::uint32_t rows, bool move) {
        ImagePlacement placement;
        placement.columns = columns;
        placement.rows = rows;
        GraphicsOutput output;
        graphics::place_image(pane.graphics, pane.terminal, id, 0, placement, move, output);
    };
    {
        // The bottom line: a 3-row image scrolls the screen by 2.
        Pane pane;
        // The text begins at column 4 on the last line and leaves the cursor in column 7, so the
        // image takes columns 7 and 8 and the cursor ends in 9.
        pane.feed("\x1b[6;5Htop");
        place(pane, 0x01000005, 2, 3, true);
        EXPECT_EQ(pane.cursor(), (std::pair<std::int32_t, std::size_t> { 5, 9 }));
        // The image's last cell: row 2, column 1. The id 0x01000005 is split into foreground 5 and
        // a third mark for its high byte, 1.
        auto const cell = pane.terminal.grid()[vt::Line { 5 }].view(vt::Column { 8 });
        EXPECT_EQ(cell.fg, rgb(5));
        EXPECT_EQ(cell.zerowidth(), (std::u32string { graphics::diacritic(2), graphics::diacritic(1), graphics::diacritic(1) }));
        EXPECT_EQ(pane.ref_at(3, 8)->image_id, 0x01000005u);
    }
    {
        // Without cursor movement only the rows that fit are written.
        Pane pane;
        pane.feed("\x1b[6;5H");
        place(pane, 5, 2, 3, false);
        EXPECT_EQ(pane.cursor(), (std::pair<std::int32_t, std::size_t> { 5, 4 }));
        EXPECT_TRUE(pane.ref_at(5, 4));
        // Nothing was scrolled or written above: the image shows its first row only, on the line
        // where the cursor stands.
        EXPECT_FALSE(pane.ref_at(4, 4));
    }
    {
        // Cut at the right edge; insert mode does not shift text and is on again afterwards.
        Pane pane;
        // Fills the row, goes back to column 18 and turns on insert mode. Only 2 of the 6 columns
        // fit, at 18 and 19.
        pane.feed("abcdefghijklmnopqrst\r\x1b[18C\x1b[4h");
        place(pane, 5, 6, 1, true);
        EXPECT_TRUE(pane.ref_at(0, 19));
        EXPECT_EQ(pane.terminal.grid()[vt::Line { 0 }].view(vt::Column { 17 }).character, U'r');
        EXPECT_TRUE(pane.terminal.has_mode(vt::Mode::Insert));
        // The cursor cannot go past column 19, so it stays there with the wrap pending, as after a
        // character printed in the last column.
        EXPECT_TRUE(pane.terminal.cursor().input_needs_wrap);
    }
}

TEST(Placeholders, CopiedTextLosesThemAndTheirMarks)
{
    using graphics::strip_placeholders;
    std::string const cell = "\xf4\x8e\xbb\xae\xcc\x85\xcc\x8d"; // U+10EEEE U+0305 U+030D
    // The mark U+0305 after b is the same one used in the placeholder cell, yet it stays: marks
    // are only removed when they follow a placeholder, so accented text survives copying.
    EXPECT_EQ(strip_placeholders("a" + cell + cell + "b\xcc\x85"), "ab\xcc\x85");
    EXPECT_EQ(strip_placeholders("plain e\xcc\x81"), "plain e\xcc\x81");
    EXPECT_EQ(strip_placeholders(cell + "\n" + cell), "\n");
}

}
}
