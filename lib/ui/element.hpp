#pragma once
// Elements: the tree a view's render returns each frame. An element lives for one frame; state that
// must outlive it (hover, scroll offsets, a press in progress) is kept by the Window under the
// element's id.
//
// A frame runs three passes over the tree: request_layout (add layout nodes), prepaint (bounds
// known; register hitboxes and deferred draws), paint (emit scene primitives, register listeners).

#include "ui/geometry.hpp"
#include "ui/layout.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ui {

class App;
class Window;

// An element's identity within its parent's id scope: text ("tab-close"), text plus a number
// (("tab", 3)), or a number.
struct ElementId {
    std::string name;
    std::optional<std::int64_t> number;

    ElementId() = default;
    ElementId(char const* n)
        : name(n)
    {
    }
    ElementId(std::string n)
        : name(std::move(n))
    {
    }
    ElementId(std::string_view n)
        : name(n)
    {
    }
    ElementId(std::string n, std::int64_t i)
        : name(std::move(n))
        , number(i)
    {
    }
    ElementId(std::int64_t i)
        : number(i)
    {
    }
    ElementId(int i)
        : number(i)
    {
    }
    friend bool operator==(ElementId const&, ElementId const&) = default;
    [[nodiscard]] bool empty() const { return name.empty() && !number; }
    [[nodiscard]] std::string to_string() const;
};

struct ElementIdHash {
    std::size_t operator()(ElementId const& id) const noexcept
    {
        return std::hash<std::string>()(id.name) ^ (id.number ? std::hash<std::int64_t>()(*id.number) * 31 : 0);
    }
};

class Element {
public:
    virtual ~Element() = default;
    virtual LayoutId request_layout(Window& window, App& app) = 0;
    // `bounds` is the element's border box in window coordinates.
    virtual void prepaint(Bounds bounds, Window& window, App& app)
    {
        (void)bounds;
        (void)window;
        (void)app;
    }
    virtual void paint(Bounds bounds, Window& window, App& app)
    {
        (void)bounds;
        (void)window;
        (void)app;
    }
};

using AnyElement = std::unique_ptr<Element>;

// Anything that can become an element: elements themselves and text.
template<typename E>
AnyElement into_element(E&& e)
    requires std::is_base_of_v<Element, std::decay_t<E>>
{
    return std::make_unique<std::decay_t<E>>(std::forward<E>(e));
}
inline AnyElement into_element(AnyElement e) { return e; }
AnyElement into_element(std::string text);
AnyElement into_element(std::string_view text);
AnyElement into_element(char const* text);

// An element that lays out and paints nothing; for optional children.
AnyElement empty_element();

}
