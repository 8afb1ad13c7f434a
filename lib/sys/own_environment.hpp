#pragma once
// Environment variables this process sets for its own libraries, not for the programs it starts:
// the knob exists only as a variable (a driver reads it when it loads), but a shell or an editor
// started from here must see the environment the user gave, not ours.
//
// Set once at the start of main, before any thread exists: setenv is unsafe while another
// thread reads the environment. A variable the user has set already keeps the user's value and
// is passed on as usual.

#include <string_view>

namespace sys {

// Sets `name` to `value` unless the environment has it; if set here, it is left out of children.
void set_own_variable(char const* name, char const* value);

// Whether `name` was set by `set_own_variable` (and must not reach a child).
[[nodiscard]] bool is_own_variable(std::string_view name);

// Whether an environment entry "NAME=value" is one of ours.
[[nodiscard]] bool is_own_entry(std::string_view entry);

}
