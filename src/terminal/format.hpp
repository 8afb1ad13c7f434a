#pragma once
// Short human forms of values that the session and the pane both show. The duration form lives
// in lib/sys, where the notifications reach it too.

#include "sys/duration_text.hpp"

namespace quorvex::terminal {

using sys::format_duration;

}
