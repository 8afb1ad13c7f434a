/*
 * Runs a small Wayland server on its own thread, for one client joined by a socket pair, so that
 * tests can send it events and see what it asked for. Requests on the objects served here go
 * through dispatch, which makes and destroys objects, copies committed pixels and logs chosen
 * requests. Calls from a test go through run, which queues a function, wakes the event loop and
 * blocks until the serving thread has run it. The methods thus touch the protocol objects on that
 * thread only, while the log and the task queue are shared under m_mutex.
 */
#include "fake_compositor.hpp"

#include "fractional-scale-v1-server-protocol.h"
#include "text-input-unstable-v3-server-protocol.h"
#include "viewporter-server-protocol.h"
#include "xdg-shell-server-protocol.h"

#include <wayland-server.h>

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>

namespace ui::wayland::test {

namespace {

    // Declared ahead because dispatch and serve_resource refer to each other: each object made by
    // a request is given the same dispatcher.
    int dispatch(void const* data, void* target, std::uint32_t opcode, wl_message const* message,
        wl_argument* args);

    // Every object is served by the one dispatcher below, with the compositor as its data.
    void serve_resource(wl_resource* resource, FakeCompositor* fake)
    {
        // The first fake is the implementation pointer, which libwayland hands to dispatch as its
        // data argument; the second is the resource's user data. The null means nothing is called
        // when the resource is destroyed.
        wl_resource_set_dispatcher(resource, dispatch, fake, fake, nullptr);
    }

    void bind(wl_client* client, void* data, std::uint32_t version, std::uint32_t id,
        wl_interface const* interface)
    {
        auto* fake = static_cast<FakeCompositor*>(data);
        wl_resource* resource = wl_resource_create(client, interface, int(version), id);
        serve_resource(resource, fake);
        // A seat announces its capabilities once bound; zero means no pointer, keyboard or touch.
        if (interface == &wl_seat_interface)
            wl_seat_send_capabilities(resource, 0);
    }

    // The bind callback is not told which interface it serves, so the interface is a template
    // argument and each global gets its own function.
    template <wl_interface const* Interface>
    void bind_global(wl_client* client, void* data, std::uint32_t version, std::uint32_t id)
    {
        bind(client, data, version, id, Interface);
    }

    // Attach, damage and commit of shared-memory buffers: the damaged rectangles are shown.
    void surface_request(FakeCompositor& fake, std::string_view name, wl_argument* args)
    {
        // Pending state is kept once for the whole compositor, not per surface.
        auto& o = fake.objects;
        if (name == "attach") {
            o.attached = reinterpret_cast<wl_resource*>(args[0].o);
        } else if (name == "damage_buffer") {
            // Only damage_buffer is collected. Its rectangles are in buffer pixels, so they apply
            // to the copy below without scaling.
            o.damage.push_back({ args[0].i, args[1].i, args[2].i, args[3].i });
        } else if (name == "commit" && o.attached) {
            if (wl_shm_buffer* shm = wl_shm_buffer_get(o.attached)) {
                std::int32_t const width = wl_shm_buffer_get_width(shm);
                std::int32_t const height = wl_shm_buffer_get_height(shm);
                std::int32_t const stride = wl_shm_buffer_get_stride(shm);
                // The width is compared as well as the size, because 100 x 50 and 50 x 100 both
                // take 20000 bytes. A new shape starts from zeros, so undamaged areas stay zero.
                if (width != o.shown_width || o.shown.size() != std::size_t(width * height * 4)) {
                    o.shown.assign(std::size_t(width * height * 4), 0);
                    o.shown_width = width;
                }
                // Access to client memory has to be bracketed like this: libwayland then handles
                // the fault if the client has shrunk the file behind the pool.
                wl_shm_buffer_begin_access(shm);
                auto const* data = static_cast<std::uint8_t const*>(wl_shm_buffer_get_data(shm));
                for (auto const& [x, y, w, h] : o.damage) {
                    // Clips to the buffer's edge: with a width of 100, damage at x = 90 of width
                    // 20 gives right = 100, and 10 pixels or 40 bytes are copied per row. Source
                    // rows step by the stride in bytes, while the copy is packed at width * 4.
                    std::int32_t const right = std::min(x + w, width);
                    for (std::int32_t row = std::max(y, 0); row < std::min(y + h, height); ++row)
                        if (right > x)
                            std::memcpy(o.shown.data() + (row * width + x) * 4,
                                data + row * stride + x * 4, std::size_t(right - x) * 4);
                }
                // Keeps the full buffer regardless of damage. Where shown differs from it, the
                // client changed pixels without reporting them.
                o.whole.resize(std::size_t(width * height * 4));
                for (std::int32_t row = 0; row < height; ++row)
                    std::memcpy(o.whole.data() + std::size_t(row * width) * 4, data + row * stride,
                        std::size_t(width) * 4);
                wl_shm_buffer_end_access(shm);
            }
            o.damage.clear();
            // A buffer committed again moves to the newest place instead of appearing twice, so it
            // is released once per stay in the queue.
            std::erase(o.committed, o.attached);
            o.committed.push_back(o.attached);
            // The attachment is used up, so a commit without a new attach copies nothing and
            // leaves the queue alone.
            o.attached = nullptr;
            // Releases the oldest first. With held = 2, committing A, B and C releases A at the
            // third commit; with held = 0 each buffer is released at its own commit.
            while (o.committed.size() > o.held) {
                wl_buffer_send_release(o.committed.front());
                o.committed.pop_front();
            }
        }
    }

    // Accepts any request: objects it makes are served likewise, destructors destroy, and the
    // requests a test reads are logged.
    int dispatch(void const* data, void* target, std::uint32_t opcode, wl_message const* message,
        wl_argument* args)
    {
        auto* fake = const_cast<FakeCompositor*>(static_cast<FakeCompositor const*>(data));
        auto* resource = static_cast<wl_resource*>(target);
        std::string_view const interface = wl_resource_get_class(resource);
        std::string_view const name = message->name;
        (void)opcode;
        // The arguments, by the message's signature (a version first, '?' before nullable ones).
        std::string line = std::string(interface) + "." + std::string(name);
        // Indexes both args and message->types, so it moves only for real arguments. In "?oii" the
        // '?' is skipped and o, i, i take 0, 1 and 2.
        int index = 0;
        for (char const* s = message->signature; *s; ++s) {
            if ((*s >= '0' && *s <= '9') || *s == '?')
                continue;
            if (*s == 'n') {
                auto const* type = message->types[index];
                // The new object takes its parent's version and the id the client chose. A later
                // object of a tracked type replaces the earlier pointer.
                wl_resource* made = wl_resource_create(wl_resource_get_client(resource), type,
                    wl_resource_get_version(resource), args[index].n);
                serve_resource(made, fake);
                if (type == &wl_surface_interface)
                    fake->objects.surface = made;
                else if (type == &zwp_text_input_v3_interface)
                    fake->objects.text_input = made;
                else if (type == &wp_fractional_scale_v1_interface)
                    fake->objects.fractional = made;
                else if (type == &wl_data_source_interface)
                    fake->objects.data_source = made;
            } else if (*s == 'i') {
                line += " " + std::to_string(args[index].i);
            } else if (*s == 'u') {
                line += " " + std::to_string(args[index].u);
            } else if (*s == 's') {
                // A null string is logged like an empty one. Types without a branch here, such as
                // objects and fixed-point numbers, add nothing to the line but still use up an
                // index.
                line += std::string(" \"") + (args[index].s ? args[index].s : "") + "\"";
            }
            ++index;
        }
        // Counted before the line is logged, so a test that has waited for the commit line gets a
        // done event with the new count.
        if (interface == "zwp_text_input_v3" && name == "commit")
            ++fake->objects.commits;
        if (interface == "wl_surface")
            surface_request(*fake, name, args);
        // Tests match these lines exactly, for example "wp_viewport.set_destination 800 600", with
        // strings in double quotes.
        if (interface == "zwp_text_input_v3" || interface == "xdg_toplevel"
            || interface == "wp_viewport")
            fake->record(std::move(line));
        // Tracked pointers are cleared before the resource is freed, so that later sends return
        // false instead of using a dead object.
        if (name == "destroy" || name == "release") {
            if (resource == fake->objects.text_input)
                fake->objects.text_input = nullptr;
            if (resource == fake->objects.fractional)
                fake->objects.fractional = nullptr;
            if (resource == fake->objects.surface)
                fake->objects.surface = nullptr;
            if (resource == fake->objects.data_source)
                fake->objects.data_source = nullptr;
            wl_resource_destroy(resource);
        }
        return 0;
    }

}

FakeCompositor::FakeCompositor()
{
    m_display = wl_display_create();
    wl_global_create(
        m_display, &wl_compositor_interface, 4, this, bind_global<&wl_compositor_interface>);
    wl_global_create(m_display, &wl_seat_interface, 7, this, bind_global<&wl_seat_interface>);
    // libwayland serves wl_shm and its pools and buffers itself, which is why surface_request can
    // look into them with wl_shm_buffer_get.
    wl_display_init_shm(m_display);
    wl_global_create(
        m_display, &xdg_wm_base_interface, 5, this, bind_global<&xdg_wm_base_interface>);
    wl_global_create(
        m_display, &wp_viewporter_interface, 1, this, bind_global<&wp_viewporter_interface>);
    wl_global_create(m_display, &wp_fractional_scale_manager_v1_interface, 1, this,
        bind_global<&wp_fractional_scale_manager_v1_interface>);
    wl_global_create(m_display, &zwp_text_input_manager_v3_interface, 1, this,
        bind_global<&zwp_text_input_manager_v3_interface>);
    wl_global_create(m_display, &wl_data_device_manager_interface, 3, this,
        bind_global<&wl_data_device_manager_interface>);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
        // The client object takes over fds[0]. No listening socket is added, so the other end of
        // the pair is the way in.
        wl_client_create(m_display, fds[0]);
        m_client_fd = fds[1];
    }
    m_wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    wl_event_loop_add_fd(
        wl_display_get_event_loop(m_display), m_wake_fd, WL_EVENT_READABLE,
        [](int fd, std::uint32_t, void* data) {
            // Reading resets the counter, so several writes can arrive as one wake-up: two calls
            // to run may give a count of 2 and a single callback. That is why the whole queue is
            // taken at once.
            std::uint64_t count;
            (void)!::read(fd, &count, sizeof count);
            auto* self = static_cast<FakeCompositor*>(data);
            std::vector<std::function<void()>> tasks;
            {
                std::lock_guard lock(self->m_mutex);
                tasks.swap(self->m_tasks);
            }
            // Tasks run without m_mutex, so other threads can queue more meanwhile and a task may
            // itself call code that takes the lock.
            for (auto& task : tasks)
                task();
            return 0;
        },
        this);
    // Started last: the display is not made for use from several threads, so its setup is finished
    // before the loop begins.
    m_thread = std::thread([this] { serve(); });
}

FakeCompositor::~FakeCompositor()
{
    // m_stop is set on the serving thread, which sees it as soon as the current dispatch returns.
    // Only after the join may this thread touch the display, and clients are destroyed first
    // because wl_display_destroy does not do it.
    run([this] {
        m_stop = true;
        return true;
    });
    m_thread.join();
    wl_display_destroy_clients(m_display);
    wl_display_destroy(m_display);
    ::close(m_wake_fd);
}

void FakeCompositor::serve()
{
    auto* loop = wl_display_get_event_loop(m_display);
    while (!m_stop) {
        // Flushing comes before the wait, so events queued during the last round do not sit there
        // for up to 100 ms.
        wl_display_flush_clients(m_display);
        wl_event_loop_dispatch(loop, 100);
    }
}

// Returns what f returned. It must not be called from the serving thread, which would then wait
// for itself. Because the caller blocks, f may capture the caller's locals by reference.
bool FakeCompositor::run(std::function<bool()> f)
{
    std::mutex done_mutex;
    std::condition_variable done_changed;
    std::optional<bool> result;
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back([&] {
            bool const ok = f();
            // Sends the events f queued before the caller resumes.
            wl_display_flush_clients(m_display);
            // Held across the notification: the waiter cannot return, and so destroy the mutex and
            // condition variable on its stack, until this lock is released.
            std::lock_guard done_lock(done_mutex);
            result = ok;
            done_changed.notify_all();
        });
    }
    std::uint64_t const one = 1;
    (void)!::write(m_wake_fd, &one, sizeof one);
    std::unique_lock lock(done_mutex);
    done_changed.wait(lock, [&] { return result.has_value(); });
    return *result;
}

void FakeCompositor::record(std::string line)
{
    std::lock_guard lock(m_mutex);
    m_log.push_back(std::move(line));
    m_changed.notify_all();
}

std::vector<std::string> FakeCompositor::log() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

// Searches the whole log, so a line recorded before the call counts at once, and a repeated
// request is satisfied by its earlier occurrence. Gives up with false after five seconds.
bool FakeCompositor::wait_for(std::string const& line) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(5), [&] {
        for (auto const& seen : m_log)
            if (seen == line)
                return true;
        return false;
    });
}

// Returns false when the client has not yet made both a text input and a surface, or has destroyed
// one of them.
bool FakeCompositor::text_input_enter()
{
    return run([this] {
        if (!objects.text_input || !objects.surface)
            return false;
        zwp_text_input_v3_send_enter(objects.text_input, objects.surface);
        return true;
    });
}

bool FakeCompositor::text_input_leave()
{
    return run([this] {
        if (!objects.text_input || !objects.surface)
            return false;
        zwp_text_input_v3_send_leave(objects.text_input, objects.surface);
        return true;
    });
}

// Under the text-input protocol the client applies this only at the next done event, so
// text_input_done has to follow. The same holds for commit_string.
bool FakeCompositor::preedit(char const* text, std::int32_t begin, std::int32_t end)
{
    return run([=, this] {
        if (!objects.text_input)
            return false;
        zwp_text_input_v3_send_preedit_string(objects.text_input, text, begin, end);
        return true;
    });
}

bool FakeCompositor::commit_string(char const* text)
{
    return run([=, this] {
        if (!objects.text_input)
            return false;
        zwp_text_input_v3_send_commit_string(objects.text_input, text);
        return true;
    });
}

bool FakeCompositor::text_input_done()
{
    return run([this] {
        if (!objects.text_input)
            return false;
        // The serial is the number of commit requests received, which lets the client tell whether
        // the event reflects its latest state: after two commits it is 2.
        zwp_text_input_v3_send_done(objects.text_input, objects.commits);
        return true;
    });
}

// Takes effect at the next buffer commit; buffers already queued are not released here.
void FakeCompositor::hold_buffers(std::size_t held)
{
    run([=, this] {
        objects.held = held;
        return true;
    });
}

std::vector<std::uint8_t> FakeCompositor::committed_whole()
{
    std::vector<std::uint8_t> out;
    // Copied on the serving thread, so a commit cannot change the image halfway through.
    run([&] {
        out = objects.whole;
        return true;
    });
    return out;
}

// Also sets width, from which the height follows: 20000 bytes at width 100 are 20000 / 400 = 50
// rows.
std::vector<std::uint8_t> FakeCompositor::shown(std::int32_t& width)
{
    std::vector<std::uint8_t> out;
    run([&] {
        out = objects.shown;
        width = objects.shown_width;
        return true;
    });
    return out;
}

// The scale is in units of 1/120, so 180 asks for 1.5.
bool FakeCompositor::preferred_scale(std::uint32_t in_120ths)
{
    return run([=, this] {
        if (!objects.fractional)
            return false;
        wp_fractional_scale_v1_send_preferred_scale(objects.fractional, in_120ths);
        return true;
    });
}

// Takes over fd and closes it whether or not the event was sent. A reader on the other end of a
// pipe therefore sees the end of the data once the client closes its own copy.
bool FakeCompositor::request_selection(int fd)
{
    bool const sent = run([this, fd] {
        if (!objects.data_source)
            return false;
        // The event carries a copy of the descriptor.
        wl_data_source_send_send(objects.data_source, "text/plain;charset=utf-8", fd);
        return true;
    });
    ::close(fd);
    return sent;
}

}
