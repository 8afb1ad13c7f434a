/*
 * Three pieces here have to agree: the lists of function names, a table with one pointer for each
 * name, and a #define for each name that turns its use into a use of the pointer. The loader walks
 * the same lists to look the symbols up. Their order in the header matters: the table takes its
 * types from the library's real declarations, so those come first, and the redirects follow the
 * table but precede the protocol headers, whose inline functions are compiled against them.
 */
#pragma once
// libwayland-client (and libwayland-cursor) opened at run time. The library's header is included
// for its declarations only; every function the back end and the generated protocol headers call
// is then redirected, by name, to a pointer that `load_client` fills from the opened library. The
// interface descriptions the library would define (wl_surface_interface, ...) are compiled in from
// the protocol description. Include this header, never <wayland-client.h>, in the back end.

#include "sys/error.hpp"

#include <wayland-client-core.h>
#include <wayland-cursor.h>

namespace ui::wayland {

// Expanded once to declare the members and once to load them, with X supplying the text for each
// name. Every name here is required: load_client fails on the first one the library lacks, so
// adding a newer function raises the oldest library the program can run with. A new name also
// needs its #define below; without that, calls would refer to the library's own symbol and need it
// at link time.
#define QV_WL_CLIENT_FUNCTIONS(X)                                                                  \
    X(wl_proxy_marshal_flags)                                                                      \
    X(wl_proxy_add_listener)                                                                       \
    X(wl_proxy_destroy)                                                                            \
    X(wl_proxy_get_version)                                                                        \
    X(wl_proxy_set_user_data)                                                                      \
    X(wl_proxy_get_user_data)                                                                      \
    X(wl_display_connect)                                                                          \
    X(wl_display_disconnect)                                                                       \
    X(wl_display_get_fd)                                                                           \
    X(wl_display_dispatch_pending)                                                                 \
    X(wl_display_get_error)                                                                        \
    X(wl_display_flush)                                                                            \
    X(wl_display_roundtrip)                                                                        \
    X(wl_display_prepare_read)                                                                     \
    X(wl_display_cancel_read)                                                                      \
    X(wl_display_read_events)                                                                      \
    X(wl_display_create_queue)                                                                     \
    X(wl_event_queue_destroy)                                                                      \
    X(wl_display_dispatch_queue)                                                                   \
    X(wl_display_dispatch_queue_pending)                                                           \
    X(wl_proxy_create_wrapper)                                                                     \
    X(wl_proxy_wrapper_destroy)                                                                    \
    X(wl_proxy_set_queue)

// Kept apart because a missing name here does not fail the load, it only leaves has_cursor false.
// These pointers may then be null, so callers have to test has_cursor before using them.
#define QV_WL_CURSOR_FUNCTIONS(X)                                                                  \
    X(wl_cursor_theme_load)                                                                        \
    X(wl_cursor_theme_destroy)                                                                     \
    X(wl_cursor_theme_get_cursor)                                                                  \
    X(wl_cursor_image_get_buffer)

// A plain value that can be copied whole, which is how the loader publishes it. Until then its
// pointers are null, so a redirected call made too early jumps through a null pointer.
struct ClientLibrary {
// For wl_proxy_destroy this declares a pointer of that function's exact type, named
// wl_proxy_destroy_. The operand of decltype is not evaluated, so naming the function creates no
// link dependency. The trailing underscore makes the member a different token from the function,
// which keeps the redirects below from rewriting it.
#define QV_WL_MEMBER(name) decltype(&::name) name##_ { nullptr };
    QV_WL_CLIENT_FUNCTIONS(QV_WL_MEMBER)
    QV_WL_CURSOR_FUNCTIONS(QV_WL_MEMBER)
#undef QV_WL_MEMBER
    bool has_cursor { false };
};

// The process's table. Read only after `load_client` succeeded.
extern ClientLibrary g_client;

// Opens "libwayland-client.so.0", else "libwayland-client.so" (kept open for the life of the
// process), and libwayland-cursor when present. Idempotent; fails when the client library or one
// of its functions is missing.
[[nodiscard]] sys::Result<void> load_client();

}

// These take no parameters, so taking a function's address is redirected as well as calling it.
// The leading :: lets them work from any scope, including the C-style inline functions of the
// protocol headers. Defined any earlier, they would rewrite the declarations in
// wayland-client-core.h.
#define wl_proxy_marshal_flags (::ui::wayland::g_client.wl_proxy_marshal_flags_)
#define wl_proxy_add_listener (::ui::wayland::g_client.wl_proxy_add_listener_)
#define wl_proxy_destroy (::ui::wayland::g_client.wl_proxy_destroy_)
#define wl_proxy_get_version (::ui::wayland::g_client.wl_proxy_get_version_)
#define wl_proxy_set_user_data (::ui::wayland::g_client.wl_proxy_set_user_data_)
#define wl_proxy_get_user_data (::ui::wayland::g_client.wl_proxy_get_user_data_)
#define wl_display_connect (::ui::wayland::g_client.wl_display_connect_)
#define wl_display_disconnect (::ui::wayland::g_client.wl_display_disconnect_)
#define wl_display_get_fd (::ui::wayland::g_client.wl_display_get_fd_)
#define wl_display_dispatch_pending (::ui::wayland::g_client.wl_display_dispatch_pending_)
#define wl_display_get_error (::ui::wayland::g_client.wl_display_get_error_)
#define wl_display_flush (::ui::wayland::g_client.wl_display_flush_)
#define wl_display_roundtrip (::ui::wayland::g_client.wl_display_roundtrip_)
#define wl_display_prepare_read (::ui::wayland::g_client.wl_display_prepare_read_)
#define wl_display_cancel_read (::ui::wayland::g_client.wl_display_cancel_read_)
#define wl_display_read_events (::ui::wayland::g_client.wl_display_read_events_)
#define wl_display_create_queue (::ui::wayland::g_client.wl_display_create_queue_)
#define wl_event_queue_destroy (::ui::wayland::g_client.wl_event_queue_destroy_)
#define wl_display_dispatch_queue (::ui::wayland::g_client.wl_display_dispatch_queue_)
#define wl_display_dispatch_queue_pending                                                          \
    (::ui::wayland::g_client.wl_display_dispatch_queue_pending_)
#define wl_proxy_create_wrapper (::ui::wayland::g_client.wl_proxy_create_wrapper_)
#define wl_proxy_wrapper_destroy (::ui::wayland::g_client.wl_proxy_wrapper_destroy_)
#define wl_proxy_set_queue (::ui::wayland::g_client.wl_proxy_set_queue_)
// From here the targets belong to the optional library, so a successful load_client alone does not
// make them callable.
#define wl_cursor_theme_load (::ui::wayland::g_client.wl_cursor_theme_load_)
#define wl_cursor_theme_destroy (::ui::wayland::g_client.wl_cursor_theme_destroy_)
#define wl_cursor_theme_get_cursor (::ui::wayland::g_client.wl_cursor_theme_get_cursor_)
#define wl_cursor_image_get_buffer (::ui::wayland::g_client.wl_cursor_image_get_buffer_)

// The protocols, their requests now calling through the table.
#include <wayland-client-protocol.h>

#include "fractional-scale-v1-client-protocol.h"
#include "primary-selection-unstable-v1-client-protocol.h"
#include "text-input-unstable-v3-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "xdg-activation-v1-client-protocol.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"
