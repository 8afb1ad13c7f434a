#pragma once
// ui: the GPU-drawn user-interface framework. An App owns entities (views and models) and windows;
// each frame a window asks its root view for an element tree, lays it out with a flexbox subset,
// paints it into a Scene and hands that to its PlatformWindow. Input arrives from the platform and
// is dispatched to element listeners, focus handles and key bindings.
//
// This library knows nothing of terminals (lib/vt) or of the program (src/); the native back ends
// (x11/, wayland/, vulkan/, and native/ for what the first two share) live beside it in their own
// targets and the headless test back end in ui/test/ (not included here).

#include "ui/action.hpp"
#include "ui/app.hpp"
#include "ui/channel.hpp"
#include "ui/div.hpp"
#include "ui/element.hpp"
#include "ui/elements.hpp"
#include "ui/entity.hpp"
#include "ui/executor.hpp"
#include "ui/focus.hpp"
#include "ui/geometry.hpp"
#include "ui/in_update.hpp"
#include "ui/input.hpp"
#include "ui/layout.hpp"
#include "ui/platform.hpp"
#include "ui/scene.hpp"
#include "ui/style.hpp"
#include "ui/styled.hpp"
#include "ui/text_system.hpp"
#include "ui/window.hpp"
