#include "prompt/integration.hpp"

#include "sys/cache_dir.hpp"
#include "sys/file.hpp"
#include "sys/unicode.hpp"
#include "sys/unique_fd.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex::prompt::integration {

namespace fs = std::filesystem;

namespace {

// Every pane that starts a shell writes the scripts, and panes restored together do so at the
// same moment while their shells read them: a file is replaced whole through a new file and a
// rename (never truncated in place, never written through a planted link), and left alone when
// it already holds `text`.
bool write_file(fs::path const& path, std::string_view text)
{
    sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd) {
        struct stat info { };
        if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid()
            && static_cast<std::size_t>(info.st_size) == text.size()) {
            std::string existing(text.size(), '\0');
            if (::read(fd.get(), existing.data(), existing.size()) == static_cast<ssize_t>(text.size())
                && existing == text)
                return true;
        }
    }
    return sys::write_private_file(path, text).has_value();
}

// The last component of the program path, empty when it is not valid UTF-8.
std::string shell_name(std::string_view program)
{
    auto const slash = program.rfind('/');
    auto const name = slash == std::string_view::npos ? program : program.substr(slash + 1);
    if (!sys::unicode::is_valid_utf8(name))
        return {};
    return std::string(name);
}

}

ShellLaunch prepare_shell(config::Config const& config, std::string_view program)
{
    std::optional<std::string> user_zdotdir;
    if (char const* value = std::getenv("ZDOTDIR"))
        user_zdotdir = value;
    std::optional<std::string> user_ps1;
    if (char const* value = std::getenv("PS1"))
        user_ps1 = value;
    return prepare_shell_in(config, program, sys::cache_dir(), user_zdotdir, user_ps1);
}

ShellLaunch prepare_shell_in(config::Config const& config, std::string_view program,
                             fs::path const& cache, std::optional<std::string> const& user_zdotdir,
                             std::optional<std::string> const& user_ps1)
{
    if (!config.shell.integration && !config.prompt.enabled)
        return {};
    auto const name = shell_name(program);
    if (!sys::ensure_private_directory(cache))
        return {};

    if (name.starts_with("zsh")) {
        auto const zdotdir = cache / "zdotdir";
        if (!sys::ensure_private_directory(zdotdir))
            return {};
        auto const init = cache / "init.zsh";
        if (!write_file(init, zsh_script(config))
            || !write_file(zdotdir / ".zshenv", zdotdir_shim(".zshenv"))
            || !write_file(zdotdir / ".zprofile", zdotdir_shim(".zprofile"))
            || !write_file(zdotdir / ".zshrc", zshrc_shim(init)))
            return {};
        ShellLaunch launch;
        launch.env["ZDOTDIR"] = zdotdir.string();
        if (user_zdotdir)
            launch.env["_QUORVEX_USER_ZDOTDIR"] = *user_zdotdir;
        launch.shell = IntegratedShell::Zsh;
        return launch;
    }
    if (name.starts_with("bash")) {
        auto const init = cache / "init.bash";
        if (!write_file(init, bash_script(config)))
            return {};
        ShellLaunch launch;
        auto arguments = bash_arguments(config.shell.args, init.string());
        launch.args = std::move(arguments.arguments);
        // The script reads the login files only for a login shell; it unsets this at once.
        if (arguments.login) {
            launch.env["QUORVEX_BASH_LOGIN"] = "1";
            // bash reads /etc/bash.bashrc before the script, and the login files read it again:
            // an empty PS1 makes the first read return at once (see the script), which then puts
            // this one back.
            launch.env["PS1"] = "";
            if (user_ps1)
                launch.env["QUORVEX_BASH_PS1"] = *user_ps1;
        }
        // The shell still starts, without the scripts: no request keys may reach it.
        launch.integration_off = std::move(arguments.integration_off);
        launch.shell = launch.integration_off ? IntegratedShell::None : IntegratedShell::Bash;
        return launch;
    }
    return {};
}

}
