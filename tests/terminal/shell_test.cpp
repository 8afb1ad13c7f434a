/*
 * Checks how the terminal settles on a shell and how it recognises zsh and bash. The table cases
 * pass choose_shell its three sources and a fake lookup, so the order of preference is tested
 * without touching the disk or the environment. The last test goes through shell_program and
 * program_is_runnable on the real system, and so relies on /bin/sh being there.
 */
#include "terminal/shell.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quorvex::terminal {
namespace {

struct ShellCase {
    std::string_view name;
    std::optional<std::string_view> configured;
    std::optional<std::string_view> environment;
    std::optional<std::string_view> login;
    std::string_view chosen;
    // The fake lookup finds /bin/zsh only through this flag, as the installed set leaves that path
    // out; clearing it makes the default itself missing.
    bool zsh_installed { true };
};

// Programs that exist in the fixture: everything else "cannot be found".
std::set<std::string, std::less<>> const installed { "/usr/bin/fish", "/bin/bash", "/bin/sh",
                                                     "zsh", "" };

constexpr ShellCase shell_cases[] = {
    { "ConfiguredWins", "/usr/bin/fish", "/bin/bash", "/bin/bash", "/usr/bin/fish" },
    { "EnvironmentWhenUnset", std::nullopt, "/bin/bash", "/bin/sh", "/bin/bash" },
    { "DefaultZsh", std::nullopt, std::nullopt, "/bin/bash", "/bin/zsh" },
    { "BareNameOnPath", "zsh", std::nullopt, std::nullopt, "zsh" },
    // An empty value is no choice at all, even though "" would be "found" here.
    { "EmptyConfiguredIsUnset", "", "/bin/bash", std::nullopt, "/bin/bash" },
    { "EmptyEnvironmentIsUnset", std::nullopt, "", std::nullopt, "/bin/zsh" },
    // A shell that is not there falls back to the login shell, then /bin/sh.
    { "MissingConfiguredUsesLogin", "/opt/nosuch", "/bin/zsh", "/bin/bash", "/bin/bash" },
    { "MissingDefaultUsesLogin", std::nullopt, std::nullopt, "/usr/bin/fish", "/usr/bin/fish",
      false },
    { "MissingLoginUsesSh", "/opt/nosuch", std::nullopt, "/opt/gone", "/bin/sh" },
    { "EmptyLoginUsesSh", "/opt/nosuch", std::nullopt, "", "/bin/sh" },
    { "NoLoginUsesSh", "/opt/nosuch", std::nullopt, std::nullopt, "/bin/sh" },
};

class ChooseShell : public ::testing::TestWithParam<ShellCase> {};

TEST_P(ChooseShell, PicksTheFirstUsableShell)
{
    auto const& c = GetParam();
    ShellSources const sources { c.configured, c.environment, c.login,
                                 [&c](std::string_view p) {
                                     return installed.contains(p)
                                         || (c.zsh_installed && p == "/bin/zsh");
                                 } };
    // A missing choice goes straight to the login shell, not to the next source: in
    // MissingConfiguredUsesLogin the environment's /bin/zsh can be found, yet /bin/bash from the
    // login entry is expected.
    EXPECT_EQ(choose_shell(sources), c.chosen);
}

INSTANTIATE_TEST_SUITE_P(Shell, ChooseShell, ::testing::ValuesIn(shell_cases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(IsZshOrBash, ReadsTheLastComponent)
{
    // The name only has to begin with zsh or bash, so version suffixes pass, and a trailing slash
    // is ignored.
    for (std::string_view yes : { "/bin/zsh", "zsh", "/usr/local/bin/zsh-5.9", "/bin/bash",
                                  "bash5", "/opt/zsh/", "zsh5" })
        EXPECT_TRUE(is_zsh_or_bash(yes)) << yes;
    // In "/usr/bin/bash/.." the last component is "..", and "xzsh" contains zsh but does not begin
    // with it.
    for (std::string_view no : { "/usr/bin/fish", "/bin/sh", "bas", "zs", "/", "", "/bin/dash",
                                 "/usr/bin/bash/..", "xzsh", "/bin/\xff\xfezsh" })
        EXPECT_FALSE(is_zsh_or_bash(no)) << no;
}

TEST(ShellProgram, ReadsTheEnvironmentAndTheDisk)
{
    // /bin/sh exists on every system the tests run on; a configured program that does not
    // exist falls back to a shell that does.
    EXPECT_EQ(shell_program(std::string("/bin/sh")), "/bin/sh");
    auto const fallback = shell_program(std::string("/nonexistent/quorvex-shell"));
    EXPECT_NE(fallback, "/nonexistent/quorvex-shell");
    // Which shell comes back depends on the machine, so only its being runnable is checked.
    EXPECT_TRUE(program_is_runnable(fallback)) << fallback;
    // A directory does not count as a program, even though the path exists.
    EXPECT_FALSE(program_is_runnable("/"));
    EXPECT_TRUE(program_is_runnable("sh"));

    config::Config present;
    present.shell.program = "/bin/sh";
    EXPECT_FALSE(shell_is_zsh_or_bash(present));
}

}
}
