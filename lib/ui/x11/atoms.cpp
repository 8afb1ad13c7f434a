/*
 * Expands the header's atom list twice, first to send a request per name and then to collect each
 * reply into the member of the same entry.
 */
#include "ui/x11/atoms.hpp"

#include <cstdlib>
#include <cstring>

namespace ui::x11 {

Atoms Atoms::intern(xcb_connection_t* connection)
{
    Atoms atoms;
    // All requests first, then all replies: one round trip in all.
#define QV_X11_ATOM_REQUEST(member, name)                                                        \
    auto member##_cookie = xcb_intern_atom(connection, 0, std::strlen(name), name);
    // The 0 asks the server to create a name it does not know yet. A null reply leaves its member
    // at XCB_ATOM_NONE.
    QV_X11_ATOMS(QV_X11_ATOM_REQUEST)
#undef QV_X11_ATOM_REQUEST
#define QV_X11_ATOM_REPLY(member, name)                                                          \
    if (auto* reply = xcb_intern_atom_reply(connection, member##_cookie, nullptr)) {             \
        atoms.member = reply->atom;                                                              \
        std::free(reply);                                                                        \
    }
    QV_X11_ATOMS(QV_X11_ATOM_REPLY)
#undef QV_X11_ATOM_REPLY
    return atoms;
}

}
