#pragma once
// Focus handles: an element that tracks a handle becomes focusable; the window keeps which handle
// holds keyboard focus. A handle outlives frames (a view keeps it as a member) and focus stays on
// it while the window is inactive.

#include <atomic>
#include <cstdint>
#include <memory>

namespace ui {

class Window;

using FocusId = std::uint64_t;

class FocusHandle {
public:
    // A new, distinct handle.
    static FocusHandle create();
    FocusHandle() = default;

    [[nodiscard]] FocusId id() const { return m_id ? *m_id : 0; }
    [[nodiscard]] explicit operator bool() const { return m_id != nullptr; }
    friend bool operator==(FocusHandle const& a, FocusHandle const& b) { return a.id() == b.id(); }

    // Whether this handle holds focus in `window`.
    [[nodiscard]] bool is_focused(Window const& window) const;
    // Whether focus is on this handle's element or inside it (last frame's tree).
    [[nodiscard]] bool contains_focused(Window const& window) const;
    void focus(Window& window) const;

private:
    std::shared_ptr<FocusId const> m_id;
};

}
