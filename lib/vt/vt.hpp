#pragma once
// vt: the terminal-emulation library. Bytes from a program go through a Processor (the parser
// plus synchronized updates) into a Terminal (screen state after xterm's conventions over a grid
// with history), which the user interface reads under a FairLock to draw, select, search and walk
// in vi mode. It knows nothing of the user interface or the program, and must not include their
// headers; it uses only lib/sys, utf8proc and RE2.
//
// The PTY reader's read step, in outline:
//
//     auto lease = shared.lease();                 // FairLock<vt::Terminal>
//     auto guard = shared.try_lock_unfair();       // or lock_unfair() when the buffer is full
//     processor.advance(**guard, bytes);           // parse, or hold for a synchronized update
//     if (processor.sync_bytes_count() < bytes.size()) send the wake-up
//
// and between reads it waits no longer than `processor.sync_deadline()`, then calls
// `processor.stop_sync(terminal)` under `shared.lock()`. The user interface takes
// `shared.lock()` to draw (`grid()`, `renderable_content()`), resize, select, search and scroll.

#include "vt/cell.hpp"
#include "vt/color.hpp"
#include "vt/cursor.hpp"
#include "vt/event.hpp"
#include "vt/fair_lock.hpp"
#include "vt/grid.hpp"
#include "vt/index.hpp"
#include "vt/mode.hpp"
#include "vt/options.hpp"
#include "vt/parser.hpp"
#include "vt/processor.hpp"
#include "vt/row.hpp"
#include "vt/search.hpp"
#include "vt/search_index.hpp"
#include "vt/selection.hpp"
#include "vt/terminal.hpp"
#include "vt/vi_mode.hpp"
#include "vt/width.hpp"
