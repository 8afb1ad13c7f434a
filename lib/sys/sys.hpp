#pragma once
// sys: the small OS-facing pieces every other layer may use — errors as values, invariant
// checks, thread-safety annotations, file descriptors, embedded data, Unicode classes.
// It knows nothing of vt, ui or the program, and must never include their headers.

#include "sys/embed.hpp"
#include "sys/error.hpp"
#include "sys/thread_safety.hpp"
#include "sys/unicode.hpp"
#include "sys/unique_fd.hpp"
#include "sys/verify.hpp"
