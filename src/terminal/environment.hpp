#pragma once
// The environment of a session's child: this program's own environment, the user's identity, the
// session's variables and the launch's extra entries, without the desktop's start-up tokens.

#include "sys/error.hpp"

#include <atomic>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::terminal {

// Ordered by name; a later `set` replaces an earlier value.
using EnvironmentMap = std::map<std::string, std::string>;

// Spawns so far in this process, fetched and incremented once per spawn attempt.
extern std::atomic<std::uint64_t> SESSION_COUNTER;

// "{pid}-{count}", taking the next count from SESSION_COUNTER.
[[nodiscard]] std::string next_session_id();

// The variables every session adds on top of `extra` (replacing entries of the same name):
// TERM, COLORTERM, the version and program names, QUORVEX_SESSION and TARNU_SESSION; then LANG
// "en_US.UTF-8" when this program has no valid LANG and `extra` sets none.
void add_session_variables(EnvironmentMap& extra, std::string_view session_id);

struct Identity {
    std::string user;
    std::string home;
};

// USER and HOME from this program's environment, else from the password database entry of the
// real user id. Fails with "getpwuid_r failed" or "pw not found" when a value must come from an
// entry that cannot be read.
[[nodiscard]] sys::Result<Identity> user_identity();

// `base` ("NAME=value" entries, usually environ) with USER, HOME, WINDOWID "0" and `extra` set,
// then XDG_ACTIVATION_TOKEN and DESKTOP_STARTUP_ID removed.
[[nodiscard]] std::vector<std::string> child_environment(char const* const* base,
                                                         Identity const& identity,
                                                         EnvironmentMap const& extra);

// Sets TERM and COLORTERM in this process for every program it starts later. Call once in main
// before any thread starts: setenv is not safe while other threads may read the environment.
void set_program_terminal_variables();

}
