/*
 * Opens the Wayland libraries once and fills the process-wide function table that the redirecting
 * macros in client.hpp call through. The client library is required in full, while the cursor
 * library may be absent or incomplete.
 */
#include "ui/wayland/client.hpp"

#include <dlfcn.h>

#include <string>

namespace ui::wayland {

ClientLibrary g_client;

sys::Result<void> load_client()
{
    // A static local is initialised once, even with several threads calling. The outcome is kept,
    // so a failure is returned again without another try.
    static sys::Result<void> const loaded = []() -> sys::Result<void> {
        void* library = nullptr;
        for (char const* name : { "libwayland-client.so.0", "libwayland-client.so" })
            if ((library = dlopen(name, RTLD_NOW | RTLD_LOCAL)))
                break;
        if (!library)
            return std::unexpected(sys::Error("libwayland-client is not installed"));
        // Filled locally and published whole at the end, so a failed load leaves g_client with
        // null pointers.
        ClientLibrary table;
// `name` appears only beside # or ##, which stops the preprocessor from first expanding it to its
// redirect. dlsym therefore gets the plain symbol name.
#define QV_WL_LOAD(name)                                                                           \
    table.name##_ = reinterpret_cast<decltype(table.name##_)>(dlsym(library, #name));              \
    if (!table.name##_)                                                                            \
        return std::unexpected(sys::Error("libwayland-client lacks " #name));
        QV_WL_CLIENT_FUNCTIONS(QV_WL_LOAD)
#undef QV_WL_LOAD
        // The cursor theme is optional: without it the compositor's default cursor stays.
        void* cursor = nullptr;
        for (char const* name : { "libwayland-cursor.so.0", "libwayland-cursor.so" })
            if ((cursor = dlopen(name, RTLD_NOW | RTLD_LOCAL)))
                break;
        if (cursor) {
            table.has_cursor = true;
// One missing symbol clears has_cursor for good, even if the later ones are found.
#define QV_WL_LOAD(name)                                                                           \
    table.name##_ = reinterpret_cast<decltype(table.name##_)>(dlsym(cursor, #name));               \
    table.has_cursor &= table.name##_ != nullptr;
            QV_WL_CURSOR_FUNCTIONS(QV_WL_LOAD)
#undef QV_WL_LOAD
        }
        g_client = table;
        return {};
    }();
    return loaded;
}

}
