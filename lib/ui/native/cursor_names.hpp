#pragma once
// The cursor theme's names for a cursor style: the freedesktop names first, then the classic X
// cursor-font ones that older themes use. Shared by both back ends' theme lookups.

#include "ui/platform.hpp"

#include <span>

namespace ui {

// Empty for CursorStyle::None (no cursor is shown).
[[nodiscard]] std::span<char const* const> cursor_names(CursorStyle);

}
