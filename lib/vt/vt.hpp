#pragma once
// vt: the terminal-emulation library. Bytes from a program go through a Processor (the parser
// plus synchronized updates) into a Terminal (screen state after xterm's conventions over a grid
// with history), which the user interface reads under a FairLock to draw, select, search and walk
// in vi mode. It knows nothing of the user interface or the program, and must not include their
// headers; it uses only lib/sys, utf8proc and RE2.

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
#include "vt/selection.hpp"
#include "vt/terminal.hpp"
#include "vt/vi_mode.hpp"
#include "vt/width.hpp"
