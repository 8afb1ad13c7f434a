// Inline images: the streaming sixel decoder on a full-screen 1920 × 1080 picture shaped like
// img2sixel's output (256 registers, run-length repeats, one colour pass per register and band),
// the background decode of a 4096 × 4096 PNG as the kitty protocol delivers it, and two whole
// panes under the ui test back end with a real /bin/sh: the longest stall of the main thread
// while that PNG decodes and text keeps arriving, and the resident memory after 100 distinct
// pictures have scrolled out of a 10,000-line scrollback, floods of kitty placement and delete
// commands through a whole pane, and the peak and resident memory while
// ten 9000 × 7000 PNGs arrive against the default [images] memory_limit of 128 MiB, and the peak
// while several panes are sent more undecoded pictures than they decode (BM_UndecodedImagesWaiting).
// (Sixel
// against foot, a real terminal decoding the same file, is bench/terminals/sixel.)
#include "config/theme.hpp"
#include "sys/base64.hpp"
#include "terminal/image_store.hpp"
#include "terminal/pane.hpp"
#include "terminal/sixel.hpp"
#include "ui/test/test_platform.hpp"

#include "../../tests/sys/image_fixtures.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

namespace {

using namespace quorvex;
using namespace quorvex::terminal;

std::string sixel_picture(int width, int height)
{
    std::mt19937 random(7);
    std::string out = "\"1;1;" + std::to_string(width) + ";" + std::to_string(height);
    for (int r = 0; r < 256; ++r)
        out += "#" + std::to_string(r) + ";2;" + std::to_string(random() % 101) + ";" + std::to_string(random() % 101)
            + ";" + std::to_string(random() % 101);
    for (int band = 0; band < (height + 5) / 6; ++band) {
        // A few registers per band, each painting runs across the row, as quantised photos do.
        for (int pass = 0; pass < 12; ++pass) {
            out += "#" + std::to_string(random() % 256);
            int x = 0;
            while (x < width) {
                int const run = 1 + static_cast<int>(random() % 40);
                char const sixel = static_cast<char>('?' + random() % 64);
                out += run > 3 ? "!" + std::to_string(run) + sixel : std::string(static_cast<std::size_t>(run), sixel);
                x += run;
            }
            out += "$";
        }
        out += "-";
    }
    return out;
}

// Decodes `data` (sixel data after the introducer) once per iteration.
void decode_sixel_stream(benchmark::State& state, std::string const& data)
{
    for (auto _ : state) {
        SixelDecoder decoder("0;1");
        decoder.feed({ reinterpret_cast<std::uint8_t const*>(data.data()), data.size() });
        auto image = decoder.finish();
        benchmark::DoNotOptimize(image);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    state.counters["stream_bytes"] = static_cast<double>(data.size());
}

void BM_SixelDecodeFullHd(benchmark::State& state) { decode_sixel_stream(state, sixel_picture(1920, 1080)); }
BENCHMARK(BM_SixelDecodeFullHd)->Unit(benchmark::kMillisecond);

// The same decoder on a real file, such as img2sixel's output that bench/terminals/sixel
// streams: QV_SIXEL_FILE names it (everything after the DCS introducer's "q" is fed).
void BM_SixelDecodeFile(benchmark::State& state)
{
    char const* path = std::getenv("QV_SIXEL_FILE");
    if (!path) {
        state.SkipWithError("QV_SIXEL_FILE is not set");
        return;
    }
    std::ifstream in(path, std::ios::binary);
    std::string data { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    auto const start = data.find('q');
    data.erase(0, start == std::string::npos ? 0 : start + 1);
    decode_sixel_stream(state, data);
}
BENCHMARK(BM_SixelDecodeFile)->Unit(benchmark::kMillisecond);

void BM_DecodePng4096(benchmark::State& state)
{
    fixtures::Bytes rgba(std::size_t(4096) * 4096 * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 12));
    ImagePayload payload { ImagePayload::Kind::EncodedFile, true, false, fixtures::png(4096, 4096, rgba) };
    for (auto _ : state) {
        auto image = decode_image_task(payload, 4096, 4096, nullptr);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_DecodePng4096)->Unit(benchmark::kMillisecond)->Iterations(3);

using Clock = std::chrono::steady_clock;

// A PNG sent as a kitty client sends it: base64 in chunks of 4096 characters, each its own
// command, the first carrying the keys; shown in `columns` × `rows` cells.
std::string kitty_transfer(fixtures::Bytes const& png, std::uint32_t id, int columns, int rows)
{
    auto const text = sys::base64::encode(png);
    std::string out;
    for (std::size_t at = 0; at < text.size(); at += 4096) {
        bool const last = at + 4096 >= text.size();
        out += "\x1b_G";
        if (at == 0)
            out += "a=T,f=100,q=2,i=" + std::to_string(id) + ",c=" + std::to_string(columns) + ",r=" + std::to_string(rows) + ",";
        out += last ? "m=0;" : "m=1;";
        out += text.substr(at, 4096);
        out += "\x1b\\";
    }
    return out;
}

// The process's peak resident memory since the last reset_peak_resident(), from VmHWM.
std::uint64_t peak_resident_bytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    return 0;
}

void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::uint64_t resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// A pane in a test window whose shell runs `script`.
struct ScriptPane {
    explicit ScriptPane(std::string const& script, std::uint64_t scrollback = 10000)
    {
        auto settings = std::make_shared<config::Config>();
        settings->shell.program = "/bin/sh";
        settings->shell.args = { "-c", script };
        settings->shell.integration = false;
        settings->shell.scrollback = scrollback;
        settings->cursor.blink = false;
        std::shared_ptr<config::Config const> config = settings;
        auto theme = std::make_shared<config::Theme const>(config::theme::build_theme(settings->colors, std::nullopt));
        pane = TerminalPane::create(cx.app(), { config, theme, "/tmp", std::nullopt, nullptr });
        window.emplace(cx.open_window({ 1700, 950 }, 1, [&](ui::Window& w, ui::App&) {
            pane.read(cx.app()).focus_handle().focus(w);
            return ui::make_view(pane);
        }));
        cx.run_until_parked();
    }
    // One turn of the main loop, 16 ms on the manual clock, run by hand: every main-thread task,
    // due timer and frame on its own, never waiting for the background pool (which the test
    // context's run_until_parked does, and which would count the decode as main-thread time).
    // Returns the longest single piece of main-thread work.
    Clock::duration turn()
    {
        auto& dispatcher = cx.platform().test_dispatcher();
        dispatcher.advance(std::chrono::milliseconds(16));
        Clock::duration longest {};
        for (int round = 0; round < 1000; ++round) {
            bool worked = false;
            while (true) {
                auto const start = Clock::now();
                if (!dispatcher.run_one())
                    break;
                longest_task = std::max(longest_task, Clock::now() - start);
                worked = true;
            }
            longest = std::max(longest, longest_task);
            auto& native = window->native();
            if (window->window().needs_frame() || native.frame_requested) {
                native.frame_requested = false;
                if (window->window().needs_frame()) {
                    auto const start = Clock::now();
                    native.handler.on_request_frame();
                    longest_frame = std::max(longest_frame, Clock::now() - start);
                    longest = std::max(longest, longest_frame);
                    worked = true;
                }
            }
            if (!worked && !dispatcher.wait_for_post(std::chrono::milliseconds(0)))
                break;
        }
        return longest;
    }
    ImageStore const& store() { return pane.read(cx.app()).image_store(); }
    // Over the pane's life: the longest main-thread task and the longest frame.
    Clock::duration longest_task {};
    Clock::duration longest_frame {};

    ui::test::TestAppContext cx;
    ui::Entity<TerminalPane> pane;
    std::optional<ui::test::TestWindow> window;
};

std::filesystem::path write_temp(std::string const& name, std::string const& bytes)
{
    auto const path = std::filesystem::temp_directory_path() / ("qv-bench-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A 4096 × 4096 PNG over the kitty protocol while the shell keeps printing a line every 10 ms:
// the decode must stay off the main thread, so no piece of main-thread work waits for it.
// Reports the longest piece (task or frame) while the picture was on its way and decoding, and
// the time until it was ready.
void BM_Kitty4096MainThreadStall(benchmark::State& state)
{
    fixtures::Bytes rgba(std::size_t(4096) * 4096 * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 12));
    auto const png = fixtures::png(4096, 4096, rgba);
    auto const file = write_temp("big.kitty", kitty_transfer(png, 1, 40, 20));
    for (auto _ : state) {
        ScriptPane pane("cat " + file.string() + "; while :; do echo text; sleep 0.01; done");
        Clock::duration longest {};
        int turns = 0;
        auto const start = Clock::now();
        bool ready = false;
        while (!ready && Clock::now() - start < std::chrono::seconds(60)) {
            longest = std::max(longest, pane.turn());
            ++turns;
            auto const& images = pane.store().images;
            auto const found = images.find(1);
            ready = found != images.end() && found->second.state == ImageState::Ready;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!ready) {
            state.SkipWithError("the picture was never ready");
            break;
        }
        state.counters["ready_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.counters["longest_main_ms"] = std::chrono::duration<double, std::milli>(longest).count();
        state.counters["turns"] = turns;
        state.counters["longest_task_ms"] = std::chrono::duration<double, std::milli>(pane.longest_task).count();
        state.counters["longest_frame_ms"] = std::chrono::duration<double, std::milli>(pane.longest_frame).count();
        state.counters["png_bytes"] = static_cast<double>(png.size());
    }
    std::filesystem::remove(file);
}
BENCHMARK(BM_Kitty4096MainThreadStall)->Unit(benchmark::kMillisecond)->Iterations(1);

// 100 distinct 512 × 512 pictures (1 MiB each decoded), each followed by a line of text, then
// 12,000 lines that push all of them out of a 10,000-line scrollback. Reports the process's
// resident memory before the pane starts, with the pictures stored, and at the end, with the
// store's bytes against [images] memory_limit (128 MiB by default).
void BM_HundredImagesScrolledOut(benchmark::State& state)
{
    std::string transfers;
    for (std::uint32_t n = 1; n <= 100; ++n) {
        fixtures::Bytes rgba(std::size_t(512) * 512 * 4);
        for (std::size_t i = 0; i < rgba.size(); ++i)
            rgba[i] = static_cast<std::uint8_t>((i * n) ^ (i >> 9));
        transfers += kitty_transfer(fixtures::png(512, 512, rgba), n, 8, 4) + "picture " + std::to_string(n) + "\n";
    }
    auto const file = write_temp("hundred.kitty", transfers);
    auto const fifo = std::filesystem::temp_directory_path() / ("qv-bench-" + std::to_string(::getpid()) + "-go");
    for (auto _ : state) {
        auto const before = resident_bytes();
        std::filesystem::remove(fifo);
        // The shell waits for a file before scrolling, so the pictures are measured while stored.
        ScriptPane pane("cat " + file.string() + "; while [ ! -e " + fifo.string() + " ]; do sleep 0.01; done; seq 1 12000; echo done");
        auto const all_ready = [&] {
            auto const& images = pane.store().images;
            if (images.size() < 100)
                return false;
            for (auto const& [id, entry] : images)
                if (entry.state == ImageState::Decoding)
                    return false;
            return true;
        };
        auto const start = Clock::now();
        while (!all_ready() && Clock::now() - start < std::chrono::seconds(60)) {
            pane.turn();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        auto const stored = resident_bytes();
        auto const stored_bytes = pane.store().total_bytes;
        std::ofstream(fifo) << "go";
        auto const screen_has_done = [&] {
            auto terminal = pane.pane.read(pane.cx.app()).session()->terminal()->lock();
            return terminal->bounds_to_string({ vt::Line { 0 }, vt::Column { 0 } },
                                              { vt::Line { static_cast<std::int32_t>(terminal->screen_lines()) - 1 }, terminal->last_column() })
                       .find("done") != std::string::npos;
        };
        while (!screen_has_done() && Clock::now() - start < std::chrono::seconds(120)) {
            pane.turn();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int i = 0; i < 20; ++i)
            pane.turn();
        state.counters["rss_before_mib"] = static_cast<double>(before) / (1 << 20);
        state.counters["rss_stored_mib"] = static_cast<double>(stored) / (1 << 20);
        state.counters["rss_after_mib"] = static_cast<double>(resident_bytes()) / (1 << 20);
        state.counters["store_stored_mib"] = static_cast<double>(stored_bytes) / (1 << 20);
        state.counters["store_after_mib"] = static_cast<double>(pane.store().total_bytes) / (1 << 20);
        state.counters["images_after"] = static_cast<double>(pane.store().images.size());
    }
    std::filesystem::remove(file);
    std::filesystem::remove(fifo);
}
BENCHMARK(BM_HundredImagesScrolledOut)->Unit(benchmark::kMillisecond)->Iterations(1);

// One 1 × 1 picture, then `kilobytes` of one kitty placement command over and over, as a program
// might flood the pane: reports the time until the pane has the last of it on screen and has
// handled every event, and the placements the pane then holds.
//
// The shell waits for a file before printing: the pane starts its child at 80 × 24 and takes the
// window's size at its first layout, and a flood read before that is reflowed by the resize,
// which pulls scrollback rows above the cursor and leaves "flood done" far below the first line.
void kitty_flood(benchmark::State& state, std::function<std::string(std::size_t)> const& command)
{
    std::string flood = "\x1b_Ga=t,f=32,s=1,v=1,i=7,q=2;AAAAAA==\x1b\\";
    for (std::size_t n = 1; flood.size() < std::size_t(state.range(0)) * 1000; ++n)
        flood += command(n);
    auto const file = write_temp("flood.kitty", flood + "\x1b[H\x1b[2Jflood done\n");
    auto const gate = std::filesystem::temp_directory_path() / ("qv-bench-" + std::to_string(::getpid()) + "-flood");
    for (auto _ : state) {
        std::filesystem::remove(gate);
        ScriptPane pane("while [ ! -e " + gate.string() + " ]; do sleep 0.01; done; cat " + file.string() + "; sleep 600");
        std::ofstream(gate) << "go";
        auto const start = Clock::now();
        auto const done = [&] {
            auto terminal = pane.pane.read(pane.cx.app()).session()->terminal()->lock();
            return terminal->bounds_to_string({ vt::Line { 0 }, vt::Column { 0 } }, { vt::Line { 0 }, terminal->last_column() })
                       .find("flood done") != std::string::npos;
        };
        // Looked at every few milliseconds: each look takes the terminal's lock, which the reader
        // gives up to waiters, so looking in a tight loop would slow the reader itself.
        while (!done() && Clock::now() - start < std::chrono::seconds(300)) {
            pane.turn();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (int i = 0; i < 5; ++i)
            pane.turn();
        state.counters["seconds"] = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["placements"] = static_cast<double>(pane.store().placements.size());
    }
    std::filesystem::remove(file);
    std::filesystem::remove(gate);
}
std::function<std::string(std::size_t)> repeat(std::string command)
{
    return [command = std::move(command)](std::size_t) { return command; };
}
void BM_KittyPlaceFlood(benchmark::State& state) { kitty_flood(state, repeat("\x1b_Ga=p,i=7,c=297,r=297,q=2\x1b\\")); }
void BM_KittyPlaceStillFlood(benchmark::State& state) { kitty_flood(state, repeat("\x1b_Ga=p,i=7,c=297,r=297,C=1,q=2\x1b\\")); }
void BM_KittyDeleteFlood(benchmark::State& state) { kitty_flood(state, repeat("\x1b_Ga=d,d=a\x1b\\")); }
// A new 1 × 1 picture under a new id, shown where the cursor stands, each time: past the
// registry's caps every command drops the oldest image and placement.
void BM_KittyIdChurnFlood(benchmark::State& state)
{
    kitty_flood(state, [](std::size_t n) {
        return "\x1b_Ga=T,f=32,s=1,v=1,C=1,q=2,i=" + std::to_string(n + 7) + ";AAAAAA==\x1b\\";
    });
}
BENCHMARK(BM_KittyPlaceFlood)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_KittyPlaceStillFlood)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_KittyIdChurnFlood)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_KittyDeleteFlood)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);

// Ten 9000 × 7000 white PNGs (about 250 KB each, 252 MB each decoded) sent inline, each shown in
// 40 × 20 cells, then a screen clear and a clear of the scrollback that leave no cell showing
// them. Reports the peak resident memory from the pane's start until every picture is decoded,
// the resident memory then and once the pictures are gone, and what the store counts. Run it
// alone (--benchmark_filter=TenHuge): the peak is the process's. The test back end draws no
// textures, so the store's count of them is the only sign of the renderer's share here.
void BM_TenHugePngs(benchmark::State& state)
{
    std::string transfers;
    for (std::uint32_t n = 1; n <= 10; ++n)
        transfers += kitty_transfer(fixtures::large_solid_png(9000, 7000, 255, 255, 255), n, 40, 20) + "\n";
    auto const file = write_temp("huge.kitty", transfers);
    auto const fifo = std::filesystem::temp_directory_path() / ("qv-bench-" + std::to_string(::getpid()) + "-clear");
    transfers = {};
    for (auto _ : state) {
        std::filesystem::remove(fifo);
        malloc_trim(0);
        reset_peak_resident();
        auto const before = resident_bytes();
        ScriptPane pane("cat " + file.string() + "; echo sent; while [ ! -e " + fifo.string()
                        + " ]; do sleep 0.01; done; printf '\\033[H\\033[2J\\033[3J'; echo cleared");
        auto const screen_has = [&](std::string_view text) {
            auto terminal = pane.pane.read(pane.cx.app()).session()->terminal()->lock();
            return terminal->bounds_to_string({ vt::Line { 0 }, vt::Column { 0 } },
                                              { vt::Line { static_cast<std::int32_t>(terminal->screen_lines()) - 1 }, terminal->last_column() })
                       .find(text) != std::string::npos;
        };
        auto const decoding = [&] {
            for (auto const& [id, entry] : pane.store().images)
                if (entry.state == ImageState::Decoding)
                    return true;
            return false;
        };
        auto const start = Clock::now();
        while (!screen_has("sent") && Clock::now() - start < std::chrono::seconds(120)) {
            pane.turn();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The events of the last transfers reach the pane a turn or two after its text.
        for (int i = 0; i < 10; ++i)
            pane.turn();
        while (decoding() && Clock::now() - start < std::chrono::seconds(300)) {
            pane.turn();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::size_t ready = 0;
        for (auto const& [id, entry] : pane.store().images)
            ready += entry.state == ImageState::Ready;
        auto const peak = peak_resident_bytes();
        auto const decoded = resident_bytes();
        auto const store_decoded = pane.store().total_bytes;
        std::ofstream(fifo) << "go";
        while (!screen_has("cleared") && Clock::now() - start < std::chrono::seconds(360)) {
            pane.turn();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        pane.pane.update(pane.cx.app(), [](TerminalPane& p, ui::Context<TerminalPane>& c) { p.clear_scrollback(c); });
        for (int i = 0; i < 20; ++i)
            pane.turn();
        state.counters["seconds_to_decode"] = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["rss_before_mib"] = static_cast<double>(before) / (1 << 20);
        state.counters["rss_peak_mib"] = static_cast<double>(peak) / (1 << 20);
        state.counters["rss_decoded_mib"] = static_cast<double>(decoded) / (1 << 20);
        state.counters["rss_after_mib"] = static_cast<double>(resident_bytes()) / (1 << 20);
        state.counters["store_decoded_mib"] = static_cast<double>(store_decoded) / (1 << 20);
        state.counters["ready"] = static_cast<double>(ready);
        state.counters["images_after"] = static_cast<double>(pane.store().images.size());
    }
    std::filesystem::remove(file);
    std::filesystem::remove(fifo);
}
BENCHMARK(BM_TenHugePngs)->Unit(benchmark::kMillisecond)->Iterations(1);

// Panes (the argument) whose programs each send 24 iTerm2 inline files of 16 MiB (a 2048 × 2048
// PNG of noise) while the main thread does not turn, as when it is busy elsewhere: every picture
// waits, undecoded, in the events and the decode queue. Then the loop turns until nothing is left
// to decode. Reports the process's peak resident memory, and how many pictures each pane ended
// with. Run it alone (--benchmark_filter=Undecoded): the peak is the process's.
void BM_UndecodedImagesWaiting(benchmark::State& state)
{
    auto const panes = static_cast<std::size_t>(state.range(0));
    constexpr int per_pane = 24;
    std::mt19937 random(11);
    fixtures::Bytes noise(std::size_t { 2048 } * 2048 * 4);
    for (auto& byte : noise)
        byte = static_cast<std::uint8_t>(random());
    auto const file = write_temp("noise.iterm", "\x1b]1337;File=inline=1;width=20;height=10:"
                                                     + sys::base64::encode(fixtures::png(2048, 2048, noise)) + "\a\n");
    noise = {};
    for (auto _ : state) {
        malloc_trim(0);
        reset_peak_resident();
        auto const before = resident_bytes();
        std::vector<std::unique_ptr<ScriptPane>> all;
        for (std::size_t n = 0; n < panes; ++n)
            all.push_back(std::make_unique<ScriptPane>("i=0; while [ $i -lt " + std::to_string(per_pane) + " ]; do cat "
                                                       + file.string() + "; i=$((i+1)); done; echo sent", 1000));
        auto const screen_has = [](ScriptPane& pane, std::string_view text) {
            auto terminal = pane.pane.read(pane.cx.app()).session()->terminal()->lock();
            return terminal->bounds_to_string({ vt::Line { 0 }, vt::Column { 0 } },
                                              { vt::Line { static_cast<std::int32_t>(terminal->screen_lines()) - 1 }, terminal->last_column() })
                       .find(text) != std::string::npos;
        };
        auto const start = Clock::now();
        for (auto& pane : all)
            while (!screen_has(*pane, "sent") && Clock::now() - start < std::chrono::seconds(120))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto const sent = resident_bytes();
        auto const busy = [&] {
            for (auto& pane : all) {
                if (!pane->store().queued.empty() || !pane->store().running.empty())
                    return true;
            }
            return false;
        };
        for (int i = 0; i < 10; ++i)
            for (auto& pane : all)
                pane->turn();
        while (busy() && Clock::now() - start < std::chrono::seconds(300)) {
            for (auto& pane : all)
                pane->turn();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::size_t ready = 0;
        for (auto& pane : all)
            for (auto const& [id, entry] : pane->store().images)
                ready += entry.state == ImageState::Ready;
        state.counters["seconds"] = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["rss_before_mib"] = static_cast<double>(before) / (1 << 20);
        state.counters["rss_sent_mib"] = static_cast<double>(sent) / (1 << 20);
        state.counters["rss_peak_mib"] = static_cast<double>(peak_resident_bytes()) / (1 << 20);
        state.counters["ready_per_pane"] = static_cast<double>(ready) / static_cast<double>(panes);
    }
    std::filesystem::remove(file);
}
BENCHMARK(BM_UndecodedImagesWaiting)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(1);

}

BENCHMARK_MAIN();
