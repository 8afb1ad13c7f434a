#pragma once
// Which shell-integration marks are the shell's own. Quorvex's scripts send the session's token
// with every mark that moves the command log (A, B, C, D and OSC 7); a program the shell runs
// cannot know it, so once the pane has seen it, a mark without it (or with another) is text a
// program printed, and moves nothing. A shell that never sends the token (no scripts, another
// shell's integration) is followed as any shell is, but none of its marks vouches for a command's
// text: any program could have printed them.

#include "terminal/scan_item.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quorvex::terminal {

// The token a mark carries; none for a notification, which is a program's by nature.
[[nodiscard]] inline osc::MarkToken const* mark_token_of(OscEvent const& event)
{
    return std::visit(
        [](auto const& mark) -> osc::MarkToken const* {
            if constexpr (requires { mark.token; })
                return &mark.token;
            else
                return nullptr;
        },
        event);
}

// Owned by the pane, for the session it runs; main thread.
class MarkTokenCheck {
public:
    MarkTokenCheck() = default;
    // `expected` empty: the shell was handed no token, and every mark counts.
    explicit MarkTokenCheck(std::string expected)
        : m_expected(std::move(expected))
    {
    }

    // Whether a mark carrying `token` is the shell's. Before the token is first seen, a mark
    // without one still counts (the rc files' output, a shell without the scripts); one with a
    // wrong token never does.
    [[nodiscard]] bool accept(osc::MarkToken const& token)
    {
        if (m_expected.empty())
            return true;
        if (token == m_expected) {
            m_seen = true;
            return true;
        }
        return !token && !m_seen;
    }

    // Whether `token` is the session's own: the announcement of a prompt that requests may go to.
    // A shell handed no token cannot announce one, and any of its marks counts.
    [[nodiscard]] bool is_session_token(osc::MarkToken const& token) const
    {
        return m_expected.empty() || token == m_expected;
    }

    // Whether a mark carrying `token` speaks for the pane's own integration, so that the command
    // line it carries may be taken as what the shell ran: the session was handed a token, its
    // shell announced itself with it, and it has not been withdrawn since. A pane whose shell was
    // handed none (sh, fish, `-e` a program, bash without its scripts) has no mark that does,
    // whatever token the mark names.
    [[nodiscard]] bool vouches_for(osc::MarkToken const& token) const
    {
        return !m_expected.empty() && m_seen && !m_withdrawn && token == m_expected;
    }

    // The shell that knew the token has ended: whatever prints it from now on is not that shell.
    void withdraw() { m_withdrawn = true; }

private:
    std::string m_expected;
    bool m_seen { false };
    bool m_withdrawn { false };
};

}
