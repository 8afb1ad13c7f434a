/*
 * Keeps one list of X atom names and derives from it the struct that stores their values. The list
 * takes a two-argument macro as its parameter: here that macro declares the fields, and in the
 * intern code two others send the requests and read the replies. Fields, requests and replies
 * therefore cannot drift apart. The fields hold XCB_ATOM_NONE until intern has filled them, so it
 * has to run before they are compared with anything the server sends.
 */
#pragma once
// The X atoms the back end uses, interned once per connection in one round trip.

#include <xcb/xcb.h>

namespace ui::x11 {

// Each entry is a C++ identifier followed by the exact name sent to the server. The two differ
// where the name cannot serve as an identifier: "text/plain" has a slash, and names such as
// "_NET_WM_PING" start with an underscore and a capital, which C++ reserves. A new atom needs one
// new entry and nothing else; using an identifier twice fails to compile, as it would declare the
// same field twice. Every line but the last must end in a backslash, and a // comment inside the
// list would swallow the entries after it.
#define QV_X11_ATOMS(X)                                                                          \
    X(WM_PROTOCOLS, "WM_PROTOCOLS")                                                              \
    X(WM_DELETE_WINDOW, "WM_DELETE_WINDOW")                                                      \
    X(WM_CHANGE_STATE, "WM_CHANGE_STATE")                                                        \
    X(WM_CLIENT_MACHINE, "WM_CLIENT_MACHINE")                                                    \
    X(NET_WM_PING, "_NET_WM_PING")                                                               \
    X(NET_WM_NAME, "_NET_WM_NAME")                                                               \
    X(NET_WM_PID, "_NET_WM_PID")                                                                 \
    X(NET_WM_ICON, "_NET_WM_ICON")                                                               \
    X(NET_WM_STATE, "_NET_WM_STATE")                                                             \
    X(NET_WM_STATE_MAXIMIZED_VERT, "_NET_WM_STATE_MAXIMIZED_VERT")                               \
    X(NET_WM_STATE_MAXIMIZED_HORZ, "_NET_WM_STATE_MAXIMIZED_HORZ")                               \
    X(NET_WM_STATE_FULLSCREEN, "_NET_WM_STATE_FULLSCREEN")                                       \
    X(NET_WM_STATE_HIDDEN, "_NET_WM_STATE_HIDDEN")                                               \
    X(NET_WM_WINDOW_TYPE, "_NET_WM_WINDOW_TYPE")                                                 \
    X(NET_WM_WINDOW_TYPE_NORMAL, "_NET_WM_WINDOW_TYPE_NORMAL")                                   \
    X(NET_WM_WINDOW_TYPE_UTILITY, "_NET_WM_WINDOW_TYPE_UTILITY")                                 \
    X(NET_ACTIVE_WINDOW, "_NET_ACTIVE_WINDOW")                                                   \
    X(NET_FRAME_EXTENTS, "_NET_FRAME_EXTENTS")                                                   \
    X(NET_SUPPORTING_WM_CHECK, "_NET_SUPPORTING_WM_CHECK")                                       \
    X(NET_WORKAREA, "_NET_WORKAREA")                                                             \
    X(NET_CURRENT_DESKTOP, "_NET_CURRENT_DESKTOP")                                               \
    X(KDE_NET_WM_BLUR_BEHIND_REGION, "_KDE_NET_WM_BLUR_BEHIND_REGION")                           \
    X(UTF8_STRING, "UTF8_STRING")                                                                \
    X(CLIPBOARD, "CLIPBOARD")                                                                    \
    X(TARGETS, "TARGETS")                                                                        \
    X(TEXT, "TEXT")                                                                              \
    X(INCR, "INCR")                                                                              \
    X(TEXT_PLAIN_UTF8, "text/plain;charset=utf-8")                                               \
    X(TEXT_PLAIN, "text/plain")                                                                  \
    X(TEXT_URI_LIST, "text/uri-list")                                                            \
    X(QV_SELECTION, "QUORVEX_SELECTION")                                                         \
    X(XdndAware, "XdndAware")                                                                    \
    X(XdndEnter, "XdndEnter")                                                                    \
    X(XdndPosition, "XdndPosition")                                                              \
    X(XdndStatus, "XdndStatus")                                                                  \
    X(XdndLeave, "XdndLeave")                                                                    \
    X(XdndDrop, "XdndDrop")                                                                      \
    X(XdndFinished, "XdndFinished")                                                              \
    X(XdndSelection, "XdndSelection")                                                            \
    X(XdndTypeList, "XdndTypeList")                                                              \
    X(XdndActionCopy, "XdndActionCopy")

// Plain values with nothing to release, so copies are cheap and independent. The numbers are
// assigned by the X server, so a filled struct means something only for the server behind the
// connection it was interned on.
struct Atoms {
// The initializer matters: intern writes a member only when its reply arrives, so without it a
// failed request would leave an indeterminate value.
#define QV_X11_ATOM_MEMBER(member, name) xcb_atom_t member { XCB_ATOM_NONE };
    // The entry for "_NET_WM_PING", for example, becomes the field xcb_atom_t NET_WM_PING {
    // XCB_ATOM_NONE }.
    QV_X11_ATOMS(QV_X11_ATOM_MEMBER)
#undef QV_X11_ATOM_MEMBER

    [[nodiscard]] static Atoms intern(xcb_connection_t*);
};

}
