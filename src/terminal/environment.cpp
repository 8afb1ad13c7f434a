/*
 * Builds the environment that a session's child starts with. The session's entries are written
 * into a map and the user's identity is looked up; child_environment then lays both over the base
 * entries and returns NAME=value strings. Later layers replace earlier ones, so an entry in the
 * extra map overrides even USER or HOME.
 */
#include "terminal/environment.hpp"

#include "sys/own_environment.hpp"
#include "sys/unicode.hpp"
#include "version.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace quorvex::terminal {

std::atomic<std::uint64_t> SESSION_COUNTER { 0 };

std::string next_session_id()
{
    // Relaxed order is enough: the atomic add alone keeps counts distinct, and no other data is
    // published through it. From a counter at 0, process 4200 gets 4200-0, then 4200-1.
    auto const count = SESSION_COUNTER.fetch_add(1, std::memory_order_relaxed);
    return std::to_string(::getpid()) + "-" + std::to_string(count);
}

void add_session_variables(EnvironmentMap& extra, std::string_view session_id)
{
    std::string const program_version(version);
    extra["TERM"] = "xterm-256color";
    extra["COLORTERM"] = "truecolor";
    extra["QUORVEX_VERSION"] = program_version;
    extra["TARNU_VERSION"] = program_version;
    extra["TERM_PROGRAM"] = "Quorvex";
    extra["TERM_PROGRAM_VERSION"] = program_version;
    extra["QUORVEX_SESSION"] = std::string(session_id);
    extra["TARNU_SESSION"] = std::string(session_id);
    char const* lang = std::getenv("LANG");
    // An entry already in extra stays as it is, even when its value is empty.
    if ((!lang || !sys::unicode::is_valid_utf8(lang)) && !extra.contains("LANG"))
        extra["LANG"] = "en_US.UTF-8";
}

sys::Result<Identity> user_identity()
{
    char const* user = std::getenv("USER");
    char const* home = std::getenv("HOME");
    passwd entry {};
    passwd* found = nullptr;
    char buffer[1024];
    int const lookup = ::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found);
    auto const from_entry = [&](char const* field) -> sys::Result<std::string> {
        // The lookup's failure matters only once a value is taken from it: with USER and HOME both
        // set, this is never reached.
        if (lookup != 0)
            return std::unexpected(sys::Error("getpwuid_r failed", lookup));
        if (!found)
            return std::unexpected(sys::Error("pw not found"));
        return std::string(field ? field : "");
    };
    Identity identity;
    if (user) {
        identity.user = user;
    } else {
        auto value = from_entry(found ? found->pw_name : nullptr);
        if (!value)
            return std::unexpected(value.error());
        identity.user = std::move(*value);
    }
    if (home) {
        identity.home = home;
    } else {
        auto value = from_entry(found ? found->pw_dir : nullptr);
        if (!value)
            return std::unexpected(value.error());
        identity.home = std::move(*value);
    }
    return identity;
}

std::vector<std::string> child_environment(char const* const* base, Identity const& identity,
                                           EnvironmentMap const& extra)
{
    EnvironmentMap variables;
    for (auto entry = base; entry && *entry; ++entry) {
        std::string_view const text(*entry);
        auto const equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0 || sys::is_own_entry(text))
            continue;
        // emplace keeps the first of duplicate names. Only the first equals sign splits, so A=b=c
        // gives A the value b=c.
        variables.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    variables["USER"] = identity.user;
    variables["HOME"] = identity.home;
    variables["WINDOWID"] = "0";
    for (auto const& [name, value] : extra)
        variables[name] = value;
    // Erased last, so that neither base nor extra can pass these two on to the child.
    variables.erase("XDG_ACTIVATION_TOKEN");
    variables.erase("DESKTOP_STARTUP_ID");

    std::vector<std::string> out;
    out.reserve(variables.size());
    for (auto const& [name, value] : variables)
        out.push_back(name + "=" + value);
    return out;
}

void set_program_terminal_variables()
{
    ::setenv("TERM", "xterm-256color", 1);
    ::setenv("COLORTERM", "truecolor", 1);
}

}
