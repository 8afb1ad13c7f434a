#pragma once
// Plain geometry and colour values of the ui framework. Coordinates are logical pixels (device
// pixels divided by the window's scale factor) with the origin at the top left, y growing down.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ui {

struct Point {
    float x { 0 };
    float y { 0 };
    friend bool operator==(Point, Point) = default;
    friend Point operator+(Point a, Point b) { return { a.x + b.x, a.y + b.y }; }
    friend Point operator-(Point a, Point b) { return { a.x - b.x, a.y - b.y }; }
};

struct Size {
    float width { 0 };
    float height { 0 };
    friend bool operator==(Size, Size) = default;
};

// A rectangle given by its top-left corner and its size.
struct Bounds {
    Point origin;
    Size size;
    friend bool operator==(Bounds const&, Bounds const&) = default;

    [[nodiscard]] float left() const { return origin.x; }
    [[nodiscard]] float top() const { return origin.y; }
    [[nodiscard]] float right() const { return origin.x + size.width; }
    [[nodiscard]] float bottom() const { return origin.y + size.height; }
    [[nodiscard]] Point center() const { return { origin.x + size.width / 2, origin.y + size.height / 2 }; }
    [[nodiscard]] bool empty() const { return size.width <= 0 || size.height <= 0; }
    // Half-open: the right and bottom edges belong to the neighbour.
    [[nodiscard]] bool contains(Point p) const
    {
        return p.x >= origin.x && p.y >= origin.y && p.x < right() && p.y < bottom();
    }
    [[nodiscard]] Bounds intersect(Bounds const& other) const
    {
        float l = std::max(left(), other.left());
        float t = std::max(top(), other.top());
        float r = std::min(right(), other.right());
        float b = std::min(bottom(), other.bottom());
        return { { l, t }, { std::max(0.f, r - l), std::max(0.f, b - t) } };
    }
    [[nodiscard]] bool intersects(Bounds const& other) const { return !intersect(other).empty(); }
    [[nodiscard]] Bounds offset(Point by) const { return { origin + by, size }; }
};

template<typename T>
struct Edges {
    T top {};
    T right {};
    T bottom {};
    T left {};
    friend bool operator==(Edges const&, Edges const&) = default;
    static Edges all(T v) { return { v, v, v, v }; }
};

template<typename T>
struct Corners {
    T top_left {};
    T top_right {};
    T bottom_right {};
    T bottom_left {};
    friend bool operator==(Corners const&, Corners const&) = default;
    static Corners all(T v) { return { v, v, v, v }; }
};

// A colour of four floats in 0..1, not premultiplied.
struct Rgba {
    float r { 0 };
    float g { 0 };
    float b { 0 };
    float a { 0 };
    friend bool operator==(Rgba, Rgba) = default;

    // 0xRRGGBB, fully opaque.
    static constexpr Rgba rgb(std::uint32_t hex)
    {
        return { float((hex >> 16) & 0xff) / 255.f, float((hex >> 8) & 0xff) / 255.f,
                 float(hex & 0xff) / 255.f, 1.f };
    }
    // 0xRRGGBBAA.
    static constexpr Rgba rgba(std::uint32_t hex)
    {
        return { float((hex >> 24) & 0xff) / 255.f, float((hex >> 16) & 0xff) / 255.f,
                 float((hex >> 8) & 0xff) / 255.f, float(hex & 0xff) / 255.f };
    }
    static constexpr Rgba transparent() { return {}; }
    static constexpr Rgba black() { return { 0, 0, 0, 1 }; }
    static constexpr Rgba white() { return { 1, 1, 1, 1 }; }
    [[nodiscard]] constexpr Rgba with_alpha(float alpha) const { return { r, g, b, alpha }; }
    [[nodiscard]] constexpr bool is_transparent() const { return a <= 0; }
};

}
