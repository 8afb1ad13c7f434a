// The Wayland back end's window against a fake compositor: text input from an input method (the
// window enables it when it gets the text focus, tells where the cursor is, and delivers what the
// input method commits as typed text) and a fractional scale (the window re-lays out at it and
// draws through its viewport). No compositor here can drive either.

#include "fake_compositor.hpp"

#include "ui/wayland/wayland_platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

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

}
}
