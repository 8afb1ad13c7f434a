#include "prompt/integration.hpp"

#include "app/cache_dir.hpp"
#include "sys/unicode.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace quorvex::prompt::integration {

namespace fs = std::filesystem;

namespace {

// Creates or truncates `path` and writes `text` whole.
bool write_file(fs::path const& path, std::string_view text)
{
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool written = true;
    std::size_t offset = 0;
    while (written && offset < text.size()) {
        auto const count = ::write(fd, text.data() + offset, text.size() - offset);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            written = false;
        else
            offset += static_cast<std::size_t>(count);
    }
    return ::close(fd) == 0 && written;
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
    return prepare_shell_in(config, program, app::cache_dir(), user_zdotdir);
}

ShellLaunch prepare_shell_in(config::Config const& config, std::string_view program,
                             fs::path const& cache, std::optional<std::string> const& user_zdotdir)
{
    if (!config.shell.integration && !config.prompt.enabled)
        return {};
    auto const name = shell_name(program);
    std::error_code error;
    fs::create_directories(cache, error);
    if (error)
        return {};

    if (name.starts_with("zsh")) {
        auto const zdotdir = cache / "zdotdir";
        fs::create_directories(zdotdir, error);
        if (error)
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
        auto arguments = strip_login_flags(config.shell.args);
        arguments.push_back("--init-file");
        arguments.push_back(init.string());
        launch.args = std::move(arguments);
        launch.shell = IntegratedShell::Bash;
        return launch;
    }
    return {};
}

}
