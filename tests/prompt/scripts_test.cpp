/*
 * Checks the shell scripts and launch settings that the prompt integration produces for zsh and
 * bash. Generated text is compared with golden files for whole scripts, and with exact strings
 * where quoting, name checks or argument order matter. The PrepareShell tests then call
 * prepare_shell_in on a temporary directory and look at both halves of its work: the returned
 * launch (shell, arguments, environment, reason for being off) and the files left in the cache.
 * The last test does this with several writers and one reader at once.
 */
#include "prompt/integration.hpp"

#include "sys/file.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace quorvex::prompt::integration {
namespace {

namespace fs = std::filesystem;

// Compares `text` with tests/prompt/golden/<name>; QV_UPDATE_GOLDEN=1 rewrites the file instead.
void expect_golden(std::string const& name, std::string const& text)
{
    // QV_SOURCE_DIR must point at the source tree. A failed ASSERT returns from this helper only,
    // so the calling test goes on to its next golden file.
    char const* source = std::getenv("QV_SOURCE_DIR");
    ASSERT_TRUE(source);
    auto const path = fs::path(source) / "tests/prompt/golden" / name;
    // Only the presence of the variable counts, so even an empty value rewrites. The golden file
    // is then not compared, and the run passes whatever the text is.
    if (std::getenv("QV_UPDATE_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    // Binary mode keeps the comparison byte for byte. The stream check makes an absent golden file
    // fail by path instead of comparing against an empty string.
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    std::string const expected(std::istreambuf_iterator<char>(file), {});
    EXPECT_EQ(text, expected) << "golden file " << name << " differs (QV_UPDATE_GOLDEN=1 rewrites it)";
}

// Builds one configuration that reaches the awkward branches of the script generators: characters
// that are special to the shell, odd colours, short limits and unusable variable names.
config::Config every_segment_kind()
{
    using config::SegmentKind;
    config::Config settings;
    settings.commands.emit_cmdline = false;
    settings.prompt.separator = "|\"$`\\";
    settings.prompt.end = "";
    settings.prompt.newline_before_input = true;
    auto& segments = settings.prompt.segments;
    segments.clear();
    // Returns a reference into the vector, good only until the next add, which may reallocate.
    // That is why git below is fully set before another segment is added.
    auto add = [&](SegmentKind kind) -> config::SegmentConfig& {
        segments.push_back({ kind, "#fff", "#00000080", false, {} });
        return segments.back();
    };
    add(SegmentKind::Cwd).options.style = config::CwdStyle::Full;
    add(SegmentKind::Cwd).options.style = config::CwdStyle::Basename;
    add(SegmentKind::Cwd).options.max_len = 2;
    auto& git = add(SegmentKind::Git);
    git.options.show_dirty = false;
    git.options.ahead_behind = false;
    git.bold = true;
    add(SegmentKind::ExitStatus).options.hide_on_success = false;
    add(SegmentKind::Time).options.format = "%H \"%M\"";
    add(SegmentKind::User).fg = "not a colour";
    add(SegmentKind::Host).bg = std::nullopt;
    add(SegmentKind::Duration);
    // Without escaping, the shell would run $(hi) and `x` as commands, and the final backslash
    // would swallow the closing quote.
    add(SegmentKind::Text).options.text = "say \"$(hi)\" `x` \\";
    add(SegmentKind::Env).options.var = "HOME";
    // A hyphen cannot appear in a shell variable name, and the Env segment after this one has no
    // name set. SegmentDetails checks that such names produce no code.
    add(SegmentKind::Env).options.var = "BAD-NAME";
    add(SegmentKind::Env);
    return settings;
}

TEST(Scripts, GoldenDefaults)
{
    config::Config const defaults;
    expect_golden("default.zsh", zsh_script(defaults));
    expect_golden("default.bash", bash_script(defaults));
    expect_golden("zshenv", zdotdir_shim(".zshenv"));
    expect_golden("zshrc", zshrc_shim("/home/u/.cache/quorvex/init.zsh"));
}

TEST(Scripts, GoldenEverySegmentKind)
{
    auto const settings = every_segment_kind();
    expect_golden("segments.zsh", zsh_script(settings));
    expect_golden("segments.bash", bash_script(settings));
}

TEST(Scripts, SegmentDetails)
{
    // Both colours are left unset, so the triples expected below are the generator's own defaults.
    config::SegmentConfig cwd { config::SegmentKind::Cwd, std::nullopt, std::nullopt, false, {} };
    cwd.options.max_len = 2;
    auto const code = segment_code(cwd, 0, ScriptShell::Bash);
    // A max_len of 2 comes out as a limit of 4: "/home" has five characters and becomes an
    // ellipsis plus "home". The space in ": -4" is needed, because ":-4" would mean a default
    // value instead of the last four characters.
    EXPECT_NE(code.find("(( ${#__cwd} > 4 )) && __cwd=\"\u2026${__cwd: -4}\""), std::string::npos) << code;
    EXPECT_NE(code.find("__quorvex_seg \"$__cwd\" \"17;17;27\" \"137;180;250\" 0"), std::string::npos);

    config::SegmentConfig env { config::SegmentKind::Env, "#ff0000", "#00ff00", true, {} };
    env.options.var = "HOME";
    // Hex pairs become decimal triples, so #ff0000 turns into 255;0;0, and the true flag becomes
    // 1. The segment index shows up in the zsh text only, as a trailing comment.
    EXPECT_EQ(segment_code(env, 3, ScriptShell::Zsh),
              "[[ -n \"${HOME}\" ]] && __quorvex_seg \"${HOME}\" \"255;0;0\" \"0;255;0\" 1 # segment 3\n");
    EXPECT_EQ(segment_code(env, 3, ScriptShell::Bash),
              "[[ -n \"${HOME}\" ]] && __quorvex_seg \"${HOME}\" \"255;0;0\" \"0;255;0\" 1\n");
    // A name that is not a plain identifier yields an empty string, so text such as $(x) never
    // gets inside ${...}.
    for (char const* bad : { "", "A-B", "A B", "$(x)" }) {
        env.options.var = bad;
        EXPECT_EQ(segment_code(env, 0, ScriptShell::Zsh), "");
    }
}

TEST(Scripts, EmitCmdlineOffLeavesNoCommandLineAnywhere)
{
    config::Config settings;
    settings.commands.emit_cmdline = false;
    // Two searches are needed because "cmdline=" does not match inside "cmdline_url=".
    for (auto const& script : { zsh_script(settings), bash_script(settings) }) {
        EXPECT_EQ(script.find("cmdline="), std::string::npos);
        EXPECT_EQ(script.find("cmdline_url="), std::string::npos);
    }
    settings.commands.emit_cmdline = true;
    // The counterpart with the setting on: the bash script then reads the last command from
    // history.
    EXPECT_NE(bash_script(settings).find("builtin history 1"), std::string::npos);
}

// bash takes long options only before short ones; the login flags go (the script reads the
// login files), "l" out of a group too; an option that keeps the script from loading is named.
TEST(Helpers, BashArguments)
{
    using Args = std::vector<std::string>;
    // after_script holds what must follow the "--init-file" pair, and off is the option reported
    // as blocking the script, if there is one.
    struct Case {
        Args user;
        Args after_script;
        std::optional<std::string> off;
    };
    // For example, "-lO extglob --noediting" loses its "l", keeps "-O" next to its operand, and
    // has the long option moved to the front. After "--" nothing is removed, so that "-l" stays. A
    // blocking option is still passed on in the arguments as well as being reported.
    Case const cases[] = {
        { {}, {}, std::nullopt },
        { { "-l", "-i", "--login" }, { "-i" }, std::nullopt },
        { { "-il" }, { "-i" }, std::nullopt },
        { { "-l", "-i" }, { "-i" }, std::nullopt },
        { { "-O", "extglob" }, { "-O", "extglob" }, std::nullopt },
        { { "-lO", "extglob", "--noediting" }, { "--noediting", "-O", "extglob" }, std::nullopt },
        { { "-o", "vi", "+O", "histappend" }, { "-o", "vi", "+O", "histappend" }, std::nullopt },
        { { "--norc" }, { "--norc" }, "--norc" },
        { { "-i", "--posix" }, { "--posix", "-i" }, "--posix" },
        { { "-o", "posix" }, { "-o", "posix" }, "-o posix" },
        { { "--rcfile", "/x" }, { "--rcfile", "/x" }, "--rcfile" },
        { { "-i", "--", "-l" }, { "-i", "--", "-l" }, std::nullopt },
    };
    for (auto const& c : cases) {
        auto const result = bash_arguments(c.user, "/c/init.bash");
        Args expected { "--init-file", "/c/init.bash" };
        expected.insert(expected.end(), c.after_script.begin(), c.after_script.end());
        EXPECT_EQ(result.arguments, expected) << ::testing::PrintToString(c.user);
        EXPECT_EQ(result.integration_off, c.off) << ::testing::PrintToString(c.user);
    }
}

TEST(Helpers, StripEscapeIndent)
{
    // The input is a\"$`b and each of the four special characters gains one backslash.
    EXPECT_EQ(escape_double_quoted("a\\\"$`b"), "a\\\\\\\"\\$\\`b");
    // The carriage return is dropped, the blank line gets no indent, and a final newline is added.
    // The next case shows that an existing final newline is not doubled, and empty input still
    // gives one newline.
    EXPECT_EQ(indent_lines("a\r\n\nb"), "  a\n\n  b\n");
    EXPECT_EQ(indent_lines("a\n"), "  a\n");
    EXPECT_EQ(indent_lines(""), "\n");
}

// Gives each test its own temporary root. The cache path below it is not created here, so
// prepare_shell_in has to make the directories itself.
class PrepareShell : public ::testing::Test {
protected:
    PrepareShell()
    {
        // mkdtemp overwrites the X characters in place, so it needs a writable buffer and not a
        // literal.
        std::string pattern = (fs::temp_directory_path() / "qv-prepare-XXXXXX").string();
        m_root = ::mkdtemp(pattern.data());
    }
    ~PrepareShell() override { fs::remove_all(m_root); }
    fs::path cache() const { return m_root / ".cache/quorvex"; }

    fs::path m_root;
};

TEST_F(PrepareShell, ZshGetsZdotdirAndTheUsersOne)
{
    config::Config const settings;
    // A path and a version suffix still count as zsh. No arguments are needed, since zsh looks for
    // its startup files in ZDOTDIR; the user's own value travels in a second variable, which is
    // absent, not empty, when there was none.
    auto const launch = prepare_shell_in(settings, "/usr/bin/zsh-5.9", cache(), "/home/u/.config/zsh");
    EXPECT_EQ(launch.shell, IntegratedShell::Zsh);
    EXPECT_FALSE(launch.args);
    EXPECT_EQ(launch.env.at("ZDOTDIR"), (cache() / "zdotdir").string());
    EXPECT_EQ(launch.env.at("_QUORVEX_USER_ZDOTDIR"), "/home/u/.config/zsh");
    for (auto const* file : { "init.zsh", "zdotdir/.zshenv", "zdotdir/.zprofile", "zdotdir/.zshrc" })
        EXPECT_TRUE(fs::is_regular_file(cache() / file)) << file;
    auto const without = prepare_shell_in(settings, "zsh", cache(), std::nullopt);
    EXPECT_FALSE(without.env.contains("_QUORVEX_USER_ZDOTDIR"));
}

TEST_F(PrepareShell, BashArgumentsReplaceTheLoginFlag)
{
    config::Config settings;
    auto const init = (cache() / "init.bash").string();
    auto launch = prepare_shell_in(settings, "/bin/bash", cache(), std::nullopt);
    EXPECT_EQ(launch.shell, IntegratedShell::Bash);
    EXPECT_EQ(launch.args, (std::vector<std::string> { "--init-file", init }));
    // bash refuses a long option after a short one: the script's goes first.
    settings.shell.args = { "-l", "-i" };
    // The name "bash5" is accepted like "bash", and "-l" is gone from the result while "-i" stays
    // behind the script's pair.
    launch = prepare_shell_in(settings, "bash5", cache(), std::nullopt);
    EXPECT_EQ(launch.args, (std::vector<std::string> { "--init-file", init, "-i" }));
    settings.shell.args = { "-il" };
    launch = prepare_shell_in(settings, "bash", cache(), std::nullopt);
    EXPECT_EQ(launch.args, (std::vector<std::string> { "--init-file", init, "-i" }));
    // Options that keep the script from loading: bash starts without it, and says why.
    settings.shell.args = { "--norc" };
    launch = prepare_shell_in(settings, "bash", cache(), std::nullopt);
    EXPECT_EQ(launch.shell, IntegratedShell::None);
    EXPECT_EQ(launch.integration_off, "--norc");
}

TEST_F(PrepareShell, NothingForOtherShellsOrWhenSwitchedOff)
{
    config::Config settings;
    // Containing a known name is not enough: "rbash" ends in "bash" and the last entry ends in
    // "zsh", yet both get an empty launch, even with a user ZDOTDIR given.
    for (char const* program : { "/usr/bin/fish", "rbash", "/bin/sh", "/usr/bin/\xff" "zsh" }) {
        auto const launch = prepare_shell_in(settings, program, cache(), "/z");
        EXPECT_EQ(launch.shell, IntegratedShell::None) << program;
        EXPECT_FALSE(launch.args);
        EXPECT_TRUE(launch.env.empty());
    }
    // Both switches are turned off together, so this does not pin what either one does alone.
    settings.shell.integration = false;
    settings.prompt.enabled = false;
    EXPECT_EQ(prepare_shell_in(settings, "zsh", m_root / "off", std::nullopt).shell,
              IntegratedShell::None);
    EXPECT_FALSE(fs::exists(m_root / "off")) << "nothing is written";
    // A cache that cannot be created gives the empty launch.
    std::ofstream(m_root / "file") << "x";
    EXPECT_EQ(prepare_shell_in(config::Config {}, "zsh", m_root / "file" / "cache", std::nullopt).shell,
              IntegratedShell::None);
}


// Panes restored together write the scripts while their shells read them: a reader never sees
// a truncated or mixed script, a link planted in the cache is replaced rather than written
// through, and the cache directory is private.
TEST_F(PrepareShell, ScriptsAreReplacedWholeAndNeverThroughALink)
{
    // The two configurations differ in the separator, so their scripts differ and a mixture of
    // them would equal neither.
    config::Config plain;
    config::Config styled;
    styled.prompt.separator = "|";
    ASSERT_TRUE(fs::create_directories(cache()));
    std::ofstream(m_root / "victim") << "precious";
    fs::create_symlink(m_root / "victim", cache() / "init.bash");
    ASSERT_EQ(prepare_shell_in(plain, "bash", cache(), std::nullopt).shell, IntegratedShell::Bash);
    EXPECT_EQ(sys::read_regular_file(m_root / "victim", 1 << 20).value(), "precious");
    EXPECT_FALSE(fs::is_symlink(cache() / "init.bash"));
    struct stat status { };
    ASSERT_EQ(::stat(cache().c_str(), &status), 0);
    // The directory already existed with ordinary permissions from create_directories, so under a
    // usual umask this passes only if prepare_shell_in removed the group and other bits.
    EXPECT_EQ(status.st_mode & 077, 0u);

    std::string const scripts[] = { bash_script(plain), bash_script(styled) };
    std::atomic<bool> stop { false };
    std::vector<std::thread> writers;
    for (int index = 0; index < 4; ++index) {
        // index is copied because the loop changes it; even threads write the plain script and odd
        // ones the styled. The rest is captured by reference, so the threads must be joined before
        // those locals go away.
        writers.emplace_back([&, index] {
            while (!stop)
                (void)prepare_shell_in(index % 2 ? styled : plain, "bash", cache(), std::nullopt);
        });
    }
    // Bad reads are counted, not asserted, inside the loop: an early return would destroy threads
    // that are still joinable, which ends the process.
    int partial = 0;
    for (int read = 0; read < 2000; ++read) {
        // A read that gives no value is skipped, so the count covers wrong content only.
        auto const text = sys::read_regular_file(cache() / "init.bash", 1 << 20);
        if (text && *text != scripts[0] && *text != scripts[1])
            ++partial;
    }
    // Must come before the joins, or the writers would loop forever. The search for leftover
    // ".tmp" names waits until after them, when no writer can still be at work.
    stop = true;
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(partial, 0) << "reads of a half-written script";
    for (auto const& entry : fs::directory_iterator(cache()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

}
}
