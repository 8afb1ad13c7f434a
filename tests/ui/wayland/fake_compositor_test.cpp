// The Wayland back end's window against a fake compositor: text input from an input method (the
// window enables it when it gets the text focus, tells where the cursor is, and delivers what the
// input method commits as typed text), a fractional scale (the window re-lays out at it and
// draws through its viewport), shared-memory frames whose buffers come back exactly when the
// test says, and a client asking for our clipboard again and again. No compositor here can drive
// these.

#include "fake_compositor.hpp"

#include "ui/wayland/shm_presenter.hpp"
#include "ui/wayland/wayland_platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace ui::wayland {
namespace {

    using namespace std::chrono_literals;

    // What the window told the framework, read from the test's script thread.
    class RecordingHandler final : public PlatformWindowHandler {
    public:
        bool on_input(PlatformInput const& input) override
        {
            if (auto const* key = std::get_if<KeyDownEvent>(&input)) {
                std::lock_guard lock(m_mutex);
                m_typed += key->keystroke.key_char.value_or("");
            }
            return true;
        }
        void on_request_frame() override { }
        void on_active_status_change(bool) override { }
        void on_hover_status_change(bool) override { }
        void on_resize(Size size, float scale) override
        {
            std::lock_guard lock(m_mutex);
            m_size = size;
            m_scale = scale;
        }
        void on_moved() override { }
        void on_appearance_changed() override { }
        bool on_should_close() override { return true; }
        void on_close() override { }

        std::string typed() const
        {
            std::lock_guard lock(m_mutex);
            return m_typed;
        }
        std::pair<Size, float> resized() const
        {
            std::lock_guard lock(m_mutex);
            return { m_size, m_scale };
        }

    private:
        mutable std::mutex m_mutex;
        std::string m_typed;
        Size m_size;
        float m_scale { 0 };
    };

    template <typename F> bool eventually(F done)
    {
        auto const deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done())
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    class FakeCompositorWindow : public ::testing::Test {
    protected:
        // Runs the platform's loop with one window of 800x600 open, and `script` on a thread of
        // its own; the loop ends when the script returns.
        template <typename Script> void run(Script script)
        {
            ::setenv("WAYLAND_SOCKET", std::to_string(fake.client_fd()).c_str(), 1);
            auto platform = WaylandPlatform::create(nullptr);
            ASSERT_TRUE(platform) << platform.error().message();
            auto& loop = **platform;
            std::unique_ptr<PlatformWindow> window;
            std::thread thread;
            loop.run([&] {
                WindowOptions options;
                options.bounds = Bounds { {}, { 800, 600 } };
                auto opened = loop.open_window(options, handler);
                ASSERT_TRUE(opened) << opened.error().message();
                window = std::move(*opened);
                thread = std::thread([&] {
                    // Runs `f` on the loop's thread, as the framework would call the window.
                    auto on_loop = [&](std::function<void(PlatformWindow&)> f) {
                        loop.dispatcher().post([&window, f = std::move(f)] { f(*window); });
                    };
                    script(on_loop);
                    loop.dispatcher().post([&] { loop.quit(); });
                });
            });
            if (thread.joinable())
                thread.join();
            window.reset();
        }

        test::FakeCompositor fake;
        RecordingHandler handler;
    };

    TEST_F(FakeCompositorWindow, InputMethodTextReachesTheWindowAsTypedText)
    {
        run([&](auto on_loop) {
            ASSERT_TRUE(eventually([&] { return fake.text_input_enter(); }))
                << "the window made no text input";
            // Entering enables text input for a terminal, with its state committed.
            EXPECT_TRUE(fake.wait_for("zwp_text_input_v3.enable"));
            EXPECT_TRUE(fake.wait_for("zwp_text_input_v3.set_content_type 0 13"));
            EXPECT_TRUE(fake.wait_for("zwp_text_input_v3.commit"));

            // The cursor moves before the compositor answered that commit: the rectangle waits
            // for the answer, then goes.
            on_loop([](PlatformWindow& w) { w.set_text_input_area({ { 10.5f, 20 }, { 8, 17 } }); });
            std::this_thread::sleep_for(50ms);
            auto const before = fake.log();
            EXPECT_EQ(std::count(before.begin(), before.end(),
                          "zwp_text_input_v3.set_cursor_rectangle 10 20 9 17"),
                0)
                << "sent while the compositor was behind";
            ASSERT_TRUE(fake.text_input_done());
            EXPECT_TRUE(fake.wait_for("zwp_text_input_v3.set_cursor_rectangle 10 20 9 17"));

            // Composed text is not typed; committed text is, once.
            ASSERT_TRUE(fake.preedit("ni", 2, 2));
            ASSERT_TRUE(fake.text_input_done());
            ASSERT_TRUE(fake.commit_string("你"));
            ASSERT_TRUE(fake.text_input_done());
            EXPECT_TRUE(eventually([&] { return handler.typed() == "你"; })) << handler.typed();
            ASSERT_TRUE(fake.text_input_done());
            std::this_thread::sleep_for(50ms);
            EXPECT_EQ(handler.typed(), "你");

            ASSERT_TRUE(fake.text_input_leave());
            EXPECT_TRUE(fake.wait_for("zwp_text_input_v3.disable"));
        });
    }

    TEST_F(FakeCompositorWindow, FractionalScaleRelaysOutTheWindow)
    {
        run([&](auto) {
            ASSERT_TRUE(eventually([&] { return fake.preferred_scale(180); }))
                << "the window asked for no fractional scale";
            EXPECT_TRUE(eventually([&] { return handler.resized().second == 1.5f; }))
                << handler.resized().second;
            EXPECT_EQ(handler.resized().first, (Size { 800, 600 })) << "the layout stays logical";
        });
    }

    // Scrolled frames through the shared-memory presenter, whatever the compositor holds: each
    // frame moves the pane's rows (none, one move, two, or down) and draws what entered and a
    // row that changed, or draws the whole window (the presenter told so, and bringing the buffer
    // up to date skipped); the picture the compositor shows, and the whole buffer, must be the
    // renderer's, byte for byte.
    // Held 0: the buffer shown comes straight back and is moved in place; 1 and 2: buffers come
    // back having missed one or two frames, moves among them. A long scroll at the end moves the
    // buffers through their memory and back to its start, again and again.
    TEST(ShmPresenterFrames, ScrolledFramesShowWhatWasDrawnWhateverTheCompositorHolds)
    {
        constexpr std::uint32_t width = 40, height = 36;
        constexpr VkRect2D pane { { 2, 4 }, { 34, 28 } };
        struct Frame {
            std::vector<std::int32_t> moves; // distances, in order
            std::vector<VkRect2D> drawn;
            bool whole = false; // drawn whole, and the presenter told so
        };
        VkRect2D const entered_below { { 2, 28 }, { 34, 4 } };
        VkRect2D const entered_above { { 2, 4 }, { 34, 4 } };
        VkRect2D const changed_row { { 6, 12 }, { 20, 4 } };
        std::vector<Frame> const shown_first {
            { {}, { { { 0, 0 }, { width, height } } }, true },
            { { -4 }, { entered_below } },
            { { -4 }, { entered_below, changed_row } },
            { {}, { { { 0, 0 }, { width, height } } }, true },
            { {}, { changed_row } },
            { { -4, -4 }, { { { 2, 24 }, { 34, 8 } } } },
            { { 4 }, { entered_above } },
            { { -4 }, { entered_below, { { 0, 0 }, { width, 2 } } } },
            { { -8 }, { { { 2, 24 }, { 34, 8 } }, changed_row } },
            { { -4 }, { entered_below } },
        };
        std::vector<Frame> frames = shown_first;
        for (int i = 0; i < 90; ++i)
            frames.push_back(i % 3 == 0 ? Frame { { -2 }, { { { 2, 30 }, { 34, 2 } }, changed_row } }
                                        : Frame { { -1 }, { { { 2, 31 }, { 34, 1 } } } });
        // Each also with two buffers made before the first frame, blank until first used.
        for (auto [held, ahead] : std::initializer_list<std::pair<std::size_t, std::size_t>> {
                 { 0, 0 }, { 1, 0 }, { 2, 0 }, { 0, 2 }, { 1, 2 }, { 2, 2 } }) {
            SCOPED_TRACE(
                "buffers held " + std::to_string(held) + ", made ahead " + std::to_string(ahead));
            test::FakeCompositor fake;
            fake.hold_buffers(held);
            ASSERT_TRUE(load_client());
            ::setenv("WAYLAND_SOCKET", std::to_string(fake.client_fd()).c_str(), 1);
            wl_display* display = wl_display_connect(nullptr);
            ASSERT_TRUE(display);
            struct Globals {
                wl_compositor* compositor { nullptr };
                wl_shm* shm { nullptr };
            } globals;
            static wl_registry_listener const listener {
                [](void* data, wl_registry* registry, std::uint32_t name, char const* interface,
                    std::uint32_t) {
                    auto& g = *static_cast<Globals*>(data);
                    if (std::strcmp(interface, "wl_compositor") == 0)
                        g.compositor = static_cast<wl_compositor*>(
                            wl_registry_bind(registry, name, &wl_compositor_interface, 4));
                    else if (std::strcmp(interface, "wl_shm") == 0)
                        g.shm = static_cast<wl_shm*>(
                            wl_registry_bind(registry, name, &wl_shm_interface, 1));
                },
                [](void*, wl_registry*, std::uint32_t) {},
            };
            wl_registry* registry = wl_display_get_registry(display);
            wl_registry_add_listener(registry, &listener, &globals);
            ASSERT_GE(wl_display_roundtrip(display), 0);
            ASSERT_TRUE(globals.compositor && globals.shm);
            wl_surface* surface = wl_compositor_create_surface(globals.compositor);
            auto presenter = ShmPresenter::create(display, globals.shm, surface);
            ASSERT_TRUE(presenter);
            presenter->make_ahead(width, height, ahead);

            // The renderer's picture: moved like the presenter's, then drawn in a colour per frame.
            std::vector<std::uint8_t> picture(std::size_t(width) * height * 4, 0);
            auto pixel = [&](std::int32_t x, std::int32_t y) {
                return picture.data() + (std::size_t(y) * width + std::size_t(x)) * 4;
            };
            for (std::size_t f = 0; f < frames.size(); ++f) {
                SCOPED_TRACE("frame " + std::to_string(f));
                std::vector<VkRect2D> regions = frames[f].drawn;
                for (auto distance : frames[f].moves) {
                    std::int32_t const top = pane.offset.y;
                    std::int32_t const bottom = top + std::int32_t(pane.extent.height);
                    auto row = [&](std::int32_t y) {
                        std::memmove(pixel(pane.offset.x, y), pixel(pane.offset.x, y - distance),
                            pane.extent.width * 4);
                    };
                    if (distance < 0)
                        for (std::int32_t y = top; y < bottom + distance; ++y)
                            row(y);
                    else
                        for (std::int32_t y = bottom - 1; y >= top + distance; --y)
                            row(y);
                    if (!presenter->moved(pane, distance))
                        regions.push_back(pane);
                }
                for (auto const& r : frames[f].drawn)
                    for (std::uint32_t y = 0; y < r.extent.height; ++y)
                        for (std::uint32_t x = 0; x < r.extent.width; ++x) {
                            auto* p
                                = pixel(r.offset.x + std::int32_t(x), r.offset.y + std::int32_t(y));
                            p[0] = std::uint8_t(f * 29 + x);
                            p[1] = std::uint8_t(y * 7 + x);
                            p[2] = std::uint8_t(f * 53 + y);
                            p[3] = 255;
                        }
                if (frames[f].whole)
                    presenter->will_write_whole();
                std::byte* out = presenter->pixels(width, height);
                ASSERT_TRUE(out);
                for (auto const& r : regions)
                    for (std::uint32_t y = 0; y < r.extent.height; ++y)
                        std::memcpy(
                            out + ((r.offset.y + y) * width + std::uint32_t(r.offset.x)) * 4,
                            pixel(r.offset.x, r.offset.y + std::int32_t(y)), r.extent.width * 4);
                presenter->present(regions);
                wl_surface_commit(surface);
                ASSERT_GE(wl_display_roundtrip(display), 0);
                std::int32_t shown_width = 0;
                auto const shown = fake.shown(shown_width);
                ASSERT_EQ(shown_width, std::int32_t(width));
                EXPECT_TRUE(shown == picture) << "the compositor shows another picture";
                EXPECT_TRUE(fake.committed_whole() == picture) << "the buffer holds another picture";
            }
            EXPECT_EQ(
                presenter->buffer_count(), std::min<std::size_t>(std::max(held + 1, ahead), 3));
            presenter.reset();
            wl_surface_destroy(surface);
            wl_shm_destroy(globals.shm);
            wl_compositor_destroy(globals.compositor);
            wl_registry_destroy(registry);
            wl_display_disconnect(display);
        }
    }

    // Regression: each request for our clipboard started a thread holding its own copy of the
    // text until the reader took it all or left the pipe full for five seconds, so a client that
    // asked again and again and never read held as many threads and copies as it asked for.
    TEST(WaylandSelection, ReadersThatNeverReadAreServedABoundedNumberAtOnce)
    {
        // As the program does: a reader's closed pipe is an error of the write, not a signal.
        std::signal(SIGPIPE, SIG_IGN);
        test::FakeCompositor fake;
        ::setenv("WAYLAND_SOCKET", std::to_string(fake.client_fd()).c_str(), 1);
        auto platform = WaylandPlatform::create(nullptr);
        ASSERT_TRUE(platform) << platform.error().message();
        auto& loop = **platform;
        constexpr int requests = 40;
        std::vector<int> readers; // the read ends, never read while the loop runs
        std::thread script;
        loop.run([&] {
            loop.write_to_clipboard(std::string(1u << 20, 'q'));
            script = std::thread([&] {
                auto const give_up = std::chrono::steady_clock::now() + 10s;
                while (int(readers.size()) < requests && std::chrono::steady_clock::now() < give_up) {
                    int fds[2];
                    if (::pipe2(fds, O_CLOEXEC) != 0)
                        break;
                    // False until the compositor has seen the clipboard's source.
                    if (fake.request_selection(fds[1]))
                        readers.push_back(fds[0]);
                    else
                        ::close(fds[0]);
                }
                // Until each pipe has its first bytes or was closed.
                while (std::chrono::steady_clock::now() < give_up) {
                    std::vector<pollfd> fds;
                    for (int fd : readers)
                        fds.push_back({ fd, POLLIN, 0 });
                    ::poll(fds.data(), fds.size(), 20);
                    if (std::all_of(fds.begin(), fds.end(), [](pollfd const& p) { return p.revents != 0; }))
                        break;
                }
                loop.dispatcher().post([&] { loop.quit(); });
            });
        });
        if (script.joinable())
            script.join();
        int served = 0;
        int refused = 0;
        for (int fd : readers) {
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
            char byte = 0;
            auto const n = ::read(fd, &byte, 1);
            served += n == 1;
            refused += n == 0;
            ::close(fd);
        }
        ASSERT_EQ(int(readers.size()), requests);
        EXPECT_EQ(served + refused, requests) << "each request is served or refused at once: "
                                              << served << " served, " << refused << " refused";
        EXPECT_GT(served, 0);
        EXPECT_LE(served, 16);
    }
}
}
