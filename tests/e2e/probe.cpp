// A small program on the real back end for the end-to-end tests: one window whose view logs every
// input it receives, one line each, to the file named by its first argument, and paints fixed
// content at fixed places (text, a rounded bordered box with a shadow, a colour emoji, an image,
// a wavy underline) for screenshot checks. F2/F4 put a short/large text on the clipboard, F3 logs
// what the clipboard holds.

#include "resources/fonts.hpp"
#include "ui/app.hpp"
#include "ui/elements.hpp"
#include "ui/text_system.hpp"
#include "ui/window.hpp"

#include <cstdio>
#include <string>

namespace {

// Set once in main before the application exists, so every handler can write to it without a null
// check. It stays open until the process ends.
std::FILE* g_log = nullptr;

// The flush after each line lets another process read an event while the probe is still running.
// Without it, lines would sit in the stdio buffer until it filled or the program exited.
void log_line(std::string const& line)
{
    std::fprintf(g_log, "%s\n", line.c_str());
    std::fflush(g_log);
}

// The casts cut toward zero rather than round, so a point at (20.9, 35.2) is logged as "20 35".
std::string position(ui::Point p) { return std::to_string(int(p.x)) + " " + std::to_string(int(p.y)); }

char const* button_name(ui::MouseButton b)
{
    switch (b) {
    case ui::MouseButton::Left: return "left";
    case ui::MouseButton::Right: return "right";
    case ui::MouseButton::Middle: return "middle";
    case ui::MouseButton::Back: return "back";
    case ui::MouseButton::Forward: return "forward";
    }
    // Reached only by a value that matches no case. Leaving out a default label lets the compiler
    // warn when an enumerator is not handled.
    return "?";
}

std::shared_ptr<ui::RenderImage const> checkerboard()
{
    // 8x8 squares of pure green and pure magenta, BGRA.
    constexpr int size = 64;
    std::vector<std::byte> pixels(size * size * 4);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // Integer division gives the square's column and row, and an even sum means green.
            // Pixel (7, 0) gives 0 + 0, green; (8, 0) gives 1 + 0, magenta; (8, 8) gives 1 + 1,
            // green again.
            bool green = ((x / 8) + (y / 8)) % 2 == 0;
            // Rows are stored one after the other without padding, four bytes a pixel: (1, 1) is
            // pixel 65 and starts at byte 260 of 16384.
            auto* p = &pixels[std::size_t(y * size + x) * 4];
            p[0] = std::byte(green ? 0 : 255);
            p[1] = std::byte(green ? 255 : 0);
            p[2] = std::byte(green ? 0 : 255);
            // Full opacity, so the colour bytes are the same whether or not they are read as
            // premultiplied by alpha.
            p[3] = std::byte(255);
        }
    return ui::RenderImage::create(size, size, std::move(pixels));
}

// The state behind the window's view. The focus handle and the image are made once with the object
// and reused by each render, so drawing again neither changes the focus identity nor rebuilds the
// pixels.
struct Probe {
    ui::FocusHandle focus = ui::FocusHandle::create();
    std::shared_ptr<ui::RenderImage const> image = checkerboard();

    ui::AnyElement render(ui::Window& window, ui::Context<Probe>&)
    {
        using namespace ui;
        // Requested on every render. track_focus below ties the same handle to the root div, which
        // carries the key handler.
        focus.focus(window);
        // Absolute positioning takes each sample out of the normal flow, so changing the size of
        // one does not move the others away from their fixed coordinates.
        auto place = [](Div d, float x, float y) { return std::move(d).absolute().left(px(x)).top(px(y)); };
        return into_element(div()
            .size_full()
            .bg(Rgba::rgb(0xffffff))
            .font_family(std::string(resources::default_font_family))
            .text_color(Rgba::black())
            .track_focus(focus)
            .on_key_down([](KeyDownEvent const& e, Window&, App& app) {
                auto const& k = e.keystroke;
                // Written before the clipboard actions below, so the "key" line for F3 comes ahead
                // of its "clipboard" line. The typed character is added only when the keystroke
                // has one.
                log_line("key " + k.to_string() + (k.key_char ? " " + *k.key_char : ""));
                if (k.key == "f2") app.write_to_clipboard("quorvex clipboard out");
                // 3145728 bytes. Read back whole through F3, this is logged as "clipboard 3145728
                // bytes" instead of filling the log.
                if (k.key == "f4") app.write_to_clipboard(std::string(3 * 1024 * 1024, 'q'));
                // Three forms of answer: "none" without text, the text itself up to and including
                // 200 bytes, and only the size from 201 bytes on.
                if (k.key == "f3") {
                    auto text = app.read_from_clipboard();
                    if (!text)
                        log_line("clipboard none");
                    else if (text->size() > 200)
                        log_line("clipboard " + std::to_string(text->size()) + " bytes");
                    else
                        log_line("clipboard " + *text);
                }
            })
            .on_any_mouse_down([](MouseDownEvent const& e, Window&, App&) {
                log_line(std::string("down ") + button_name(e.button) + " " + position(e.position));
            })
            .on_mouse_up(MouseButton::Left, [](MouseUpEvent const& e, Window&, App&) {
                log_line("up left " + position(e.position));
            })
            .on_mouse_move([](MouseMoveEvent const& e, Window&, App&) {
                // Moves without the left button held are left out, so plain pointer travel adds
                // nothing to the log.
                if (e.pressed_button == MouseButton::Left) log_line("drag " + position(e.position));
            })
            .on_scroll_wheel([](ScrollWheelEvent const& e, Window&, App&) {
                log_line("scroll " + std::to_string(int(e.delta.delta.x)) + " " + std::to_string(int(e.delta.delta.y)));
            })
            .on_drop<ExternalPaths>([](ExternalPaths const& paths, Window&, App&) {
                // One line for each path, so dropping three files together gives three "drop"
                // lines.
                for (auto const& p : paths.paths) log_line("drop " + p.string());
            })
            .child(place(div().text_size(px(40)).child(text("Hello")), 20, 20))
            .child(place(div()
                             .w(px(120))
                             .h(px(80))
                             .bg(Rgba::rgb(0xe03030))
                             .border(6)
                             .border_color(Rgba::rgb(0x3050e0))
                             .rounded(px(20))
                             .shadow(BoxShadow { Rgba::rgba(0x00000080), { 6, 6 }, 8, 0 }),
                         200, 20))
            .child(place(div().text_size(px(48)).child(text("\xF0\x9F\x98\x80")), 20, 130))
            .child(place(div().w(px(64)).h(px(64)).child(img(image).size_full()), 200, 130))
            .child(place(div()
                             .text_size(px(24))
                             .underline(UnderlineStyle { Rgba::rgb(0x20a020), 2, true })
                             .child(text("wavy")),
                         20, 220)));
    }
};

}

// The log comes first because the handlers need it, then the platform, the application, its fonts
// and last the window. Status 2 means bad arguments or a log that cannot be opened, 1 means no
// platform.
int main(int argc, char** argv)
{
    // argc counts the program's own name, so 3 stands for the two required arguments. Further ones
    // are ignored.
    if (argc < 3) {
        std::fprintf(stderr, "usage: probe <log file> <app id>\n");
        return 2;
    }
    // Mode "w" empties an existing file, so lines from an earlier run cannot be taken for this
    // one's.
    g_log = std::fopen(argv[1], "w");
    if (!g_log) return 2;
    auto platform = ui::current_platform();
    if (!platform) {
        std::fprintf(stderr, "quorvex: %s\n", platform.error().message().c_str());
        return 1;
    }
    ui::App app(std::move(*platform));
    for (auto const& face : resources::default_font_faces())
        (void)app.text_system().add_font_face(resources::default_font_family, face.bold, face.italic, face.data);
    // The colour emoji face, behind the default family, so the emoji check does not depend on
    // which font fontconfig would pick.
    static std::vector<std::byte> emoji_font;
    // The bytes live in a static vector, so they outlast the application whatever the text system
    // keeps of them. If the file cannot be opened, no fallback is added and the probe carries on.
    if (std::FILE* f = std::fopen(QV_EMOJI_FONT, "rb")) {
        std::byte buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) emoji_font.insert(emoji_font.end(), buffer, buffer + n);
        std::fclose(f);
        (void)app.text_system().add_fallback_face("Noto Color Emoji", emoji_font);
    }
    std::string app_id = argv[2];
    app.run([app_id](ui::App& app) {
        ui::WindowOptions options;
        options.title = "quorvex probe";
        options.app_id = app_id;
        options.bounds = ui::Bounds { { 0, 0 }, { 400, 300 } };
        auto window = app.open_window(options, [](ui::Window&, ui::App& app) {
            return ui::make_view(app.new_entity<Probe>([](ui::Context<Probe>&) { return Probe {}; }));
        });
        // Returning here keeps "ready" out of the log when there is no window.
        if (!window) {
            std::fprintf(stderr, "quorvex: %s\n", window.error().message().c_str());
            app.quit();
            return;
        }
        // Written only after the window was opened, so whoever drives the probe can wait for this
        // line before sending input.
        log_line("ready");
    });
    return 0;
}
