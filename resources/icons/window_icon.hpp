#pragma once
// The program's window icon: 256x256 pixels, compiled into the program as a PNG (drawn by
// resources/icons/make_icon.sh) and decoded on first use.

#include "ui/scene.hpp"

#include <memory>
#include <span>

namespace resources {

// The decoded icon (BGRA, straight alpha), decoded once and shared; nullptr if it cannot be
// decoded, which a window survives without an icon.
[[nodiscard]] std::shared_ptr<ui::RenderImage const> window_icon();

// Decodes a PNG to BGRA with straight alpha; nullptr for anything that is not a PNG of at most
// `max_side` pixels a side.
[[nodiscard]] std::shared_ptr<ui::RenderImage const> decode_png(std::span<std::byte const> png, int max_side);

}
