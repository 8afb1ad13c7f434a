// The renderer alone drawing a whole window again and again: a terminal of 200 × 50 cells of
// JetBrains Mono at 14 px (1700 × 960 device pixels), every row a line of text with two runs of
// background, drawn whole each frame as after a jump in the history, a full-screen redraw or a
// first frame. Scenes are built once; what is timed is the renderer's recording, the device's
// drawing and the copy of the frame to the host, the part of a whole-window frame that lavapipe
// and the renderer decide. A program, not a test; it needs an X server for the device:
//
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
//   xvfb-run -a taskset -c 6,7 build/default/bench/render/full_frame_bench [frames] [blank|text|dense|colour]
//
// QV_BENCH_FRAME=1 puts the scene in a frame, as the program's pane has one: a quad of the
// window's size with a 1 px border. "text" (the default) is lines of prose and code; "dense"
// fills every cell with a glyph; "colour" is a full-screen program's colourful frame: a glyph in
// four cells of ten, a new foreground every one to five cells and six background runs a row;
// "blank" draws the backgrounds alone. Prints the
// median, 90th percentile and least wall time per frame (the least: what a frame costs when
// nothing else runs on its core), the process's CPU time per frame (every thread: the driver's
// rasteriser threads included) and a digest of the last frame's pixels, so that two builds can be
// shown to draw the same frame byte for byte.

#include "resources/fonts.hpp"
#include "ui/elements.hpp"
#include "ui/text_system.hpp"
#include "ui/vulkan/atlas.hpp"
#include "ui/vulkan/context.hpp"
#include "ui/vulkan/host_present.hpp"
#include "ui/vulkan/renderer.hpp"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr int columns = 200;
constexpr int rows = 50;
constexpr float font_size = 14;
constexpr std::uint32_t width = 1700;
constexpr std::uint32_t height = 960;

// Keeps the frame in memory, as a presenter through shared memory would hand it to the server:
// memory of its own at one address (an X server's shared segment), which a device that can
// take host memory writes the frame into itself. QV_BENCH_COPY_OUT=1 offers none, so that the
// renderer copies each frame out as it does for Wayland's buffers.
class MemoryPresenter final : public ui::vulkan::HostPresenter {
public:
    std::span<std::byte> frame_memory(std::uint32_t w, std::uint32_t h) override
    {
        if (std::getenv("QV_BENCH_COPY_OUT")) return {};
        allocate(w, h);
        return { m_pixels.get(), m_bytes };
    }
    std::byte* pixels(std::uint32_t w, std::uint32_t h) override
    {
        allocate(w, h);
        return m_pixels.get();
    }
    void present(std::span<VkRect2D const>) override { }
    // FNV-1a over every byte of the frame.
    [[nodiscard]] std::uint64_t digest() const
    {
        std::uint64_t hash = 0xcbf29ce484222325u;
        for (std::size_t i = 0; i < std::size_t(width) * height * 4; ++i)
            hash = (hash ^ std::uint64_t(m_pixels[i])) * 0x100000001b3u;
        return hash;
    }

private:
    void allocate(std::uint32_t w, std::uint32_t h)
    {
        if (m_pixels) return;
        constexpr std::size_t page = 4096;
        m_bytes = (std::size_t(w) * h * 4 + page - 1) / page * page;
        m_pixels.reset(static_cast<std::byte*>(std::aligned_alloc(page, m_bytes)));
        std::memset(m_pixels.get(), 0, m_bytes);
    }
    struct Free {
        void operator()(std::byte* memory) const { std::free(memory); }
    };
    std::unique_ptr<std::byte[], Free> m_pixels;
    std::size_t m_bytes { 0 };
};

double cpu_ms()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

std::string line_for(int row, bool dense)
{
    static char const* const prose[] = {
        "drwxr-xr-x  5 user user  4096 Dec 15 22:58 build/default/tests/terminal/terminal_pane_test",
        "    for (auto const& quad : layout.backgrounds) window.paint_quad(quad); // kept rows",
        "line 4711: the quick brown fox jumps over the lazy dog, ls -la /usr/lib",
        "$ git log --oneline | head -20",
        "",
    };
    std::string text;
    if (dense) {
        for (int c = 0; c < columns; ++c) text += char('!' + (row * 7 + c * 13) % 94);
        return text;
    }
    text = prose[row % 5];
    while (row % 3 == 0 && text.size() + 40 < std::size_t(columns)) text += "  " + std::string(prose[(row / 3) % 4]).substr(0, 38);
    return text.substr(0, columns);
}

// A small deterministic generator, so that every build draws the same colour frame.
std::uint32_t next_random(std::uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

ui::Rgba palette_colour(std::uint32_t n)
{
    static constexpr std::uint32_t colours[] = { 0xcd3131, 0x0dbc79, 0xe5e510, 0x2472c8, 0xbc3fbc, 0x11a8cd,
                                                 0xe5e5e5, 0x666666, 0xf14c4c, 0x23d18b, 0xf5f543, 0x3b8eea };
    return ui::Rgba::rgb(colours[n % std::size(colours)]);
}

ui::Scene make_scene(ui::TextSystem& ts, ui::vulkan::Atlas& atlas, std::string const& mode)
{
    bool const with_text = mode != "blank", dense = mode == "dense", colourful = mode == "colour";
    std::uint32_t random = 4711;
    ui::Scene scene;
    scene.scale_factor = 1;
    scene.background = ui::Rgba::rgb(0x101418);
    ui::ContentMask const window { { {}, { float(width), float(height) } } };
    ui::TextStyle style;
    style.font.family = std::string(resources::default_font_family);
    style.font_size = font_size;
    style.color = ui::Rgba::rgb(0xd0d0d0);
    float const cell_width = 8.4f, line_height = 18;
    if (std::getenv("QV_BENCH_FRAME")) {
        ui::Quad frame;
        frame.bounds = { { 0, 0 }, { float(width), float(height) } };
        frame.content_mask = window;
        frame.background = scene.background;
        frame.border_color = ui::Rgba::rgb(0x303840);
        frame.border_widths = { 1, 1, 1, 1 };
        scene.insert(frame);
    }
    for (int row = 0; row < rows; ++row) {
        float const top = 10 + float(row) * line_height;
        // Two background runs per row, as a prompt line with a highlighted segment would have; six
        // of random lengths and colours in a colourful frame.
        std::vector<std::tuple<int, int, ui::Rgba>> backgrounds { { 0, 20, ui::Rgba::rgb(0x203040) },
                                                                  { 60, 10, ui::Rgba::rgb(0x402020) } };
        if (colourful) {
            backgrounds.clear();
            for (int from = int(next_random(random) % 20); from < columns && backgrounds.size() < 6;) {
                int const count = std::min(columns - from, 3 + int(next_random(random) % 25));
                backgrounds.emplace_back(from, count, palette_colour(next_random(random)));
                from += count + 2 + int(next_random(random) % 12);
            }
        }
        for (auto [from, count, colour] : backgrounds) {
            ui::Quad quad;
            quad.bounds = { { 10 + cell_width * float(from), top }, { cell_width * float(count), line_height } };
            quad.content_mask = window;
            quad.background = colour;
            scene.insert(quad);
        }
        if (!with_text) continue;
        auto text = line_for(row, dense || colourful);
        // Foreground colours by column: a new one every one to five cells.
        std::vector<ui::Rgba> colours(std::size_t(columns), style.color);
        if (colourful) {
            for (auto& c : text)
                if (next_random(random) % 10 >= 4) c = ' ';
            for (int column = 0; column < columns;) {
                auto const colour = palette_colour(next_random(random));
                for (int end = std::min(columns, column + 1 + int(next_random(random) % 5)); column < end; ++column)
                    colours[std::size_t(column)] = colour;
            }
        }
        auto const runs = ui::runs_for(text, style, {});
        auto const line = ts.shape_line(text, font_size, runs);
        float const baseline = top + std::round((line_height - (line->ascent + line->descent)) / 2 + line->ascent);
        for (auto const& glyph : line->glyphs) {
            float const x = 10 + glyph.x;
            float const whole = std::floor(x);
            auto const subpixel = std::uint8_t(std::min(3.f, std::floor((x - whole) * 4)));
            auto const sprite = ts.rasterize(atlas, glyph.font, glyph.glyph_id, font_size, subpixel, glyph.is_color);
            if (!sprite || sprite->color) continue;
            ui::MonochromeSprite out;
            out.bounds = { { whole + sprite->left, std::round(baseline - glyph.y_offset) - sprite->top },
                           { sprite->width, sprite->height } };
            out.content_mask = window;
            out.color = colours[std::min(std::size_t(columns - 1), std::size_t(glyph.x / cell_width + 0.5f))];
            out.tile = sprite->tile;
            scene.insert(out);
        }
    }
    return scene;
}

}

int main(int argc, char** argv)
{
    int const frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    std::string const mode = argc > 2 ? argv[2] : "text";
    ui::vulkan::prepare_driver_environment();
    auto* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "full_frame_bench: no X server (run it under xvfb-run)\n");
        return 1;
    }
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    auto context = ui::vulkan::Context::create_for_xcb(connection, screen->root_visual);
    if (!context) {
        std::fprintf(stderr, "full_frame_bench: %s\n", context.error().message().c_str());
        return 1;
    }
    ui::TextSystem ts;
    for (auto const& face : resources::default_font_faces())
        (void)ts.add_font_face(resources::default_font_family, face.bold, face.italic, face.data);
    ui::vulkan::Atlas atlas;
    auto presenter = std::make_unique<MemoryPresenter>();
    auto const& frame = *presenter;
    auto renderer = ui::vulkan::Renderer::create_for_host(**context, std::move(presenter), atlas,
                                                          { width, height, false });
    if (!renderer) {
        std::fprintf(stderr, "full_frame_bench: %s\n", renderer.error().message().c_str());
        return 1;
    }
    auto const scene = make_scene(ts, atlas, mode);
    // The first frames upload the atlas and compile what the driver compiles at a first draw.
    for (int i = 0; i < 5; ++i)
        if (auto drawn = (*renderer)->draw(scene); !drawn) {
            std::fprintf(stderr, "full_frame_bench: %s\n", drawn.error().message().c_str());
            return 1;
        }
    (*renderer)->wait_idle();

    std::vector<double> wall;
    double const cpu_start = cpu_ms();
    for (int i = 0; i < frames; ++i) {
        auto const start = std::chrono::steady_clock::now();
        // Without damage a scene is drawn whole; the host path waits for the frame before it
        // copies it out, so the time covers the device's drawing.
        if (!(*renderer)->draw(scene)) return 1;
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    (*renderer)->wait_idle();
    double const cpu = (cpu_ms() - cpu_start) / frames;
    std::sort(wall.begin(), wall.end());
    std::printf("whole %ux%u frame (%s: %zu glyphs, %zu quads), %d frames: wall median %.2f ms, p90 %.2f ms, min %.2f ms; "
                "CPU %.2f ms per frame; copied out by the host: %s; pixels %016llx\n",
                width, height, mode.c_str(), scene.monochrome_sprites.size(), scene.quads.size(), frames,
                wall[wall.size() / 2], wall[wall.size() * 9 / 10], wall.front(), cpu,
                (*renderer)->stats().read_into_presenter ? "no" : "yes", (unsigned long long)frame.digest());
    renderer->reset();
    context->reset();
    xcb_disconnect(connection);
    return 0;
}
