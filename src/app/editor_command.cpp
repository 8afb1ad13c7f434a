/*
 * Builds the shell text that opens a path in the user's editor, at a line and column when given.
 * editor_invocation writes the command around a path word that is already quoted, and
 * editor_command_in picks how that word gets there: inline for Bourne-like shells, otherwise
 * through a file in the cache directory or as an argument of /bin/sh. integrated_editor_call
 * writes the shorter _quorvex_edit call instead.
 */
#include "app/editor_command.hpp"

#include "app/cache_dir.hpp"
#include "app/path_text.hpp"
#include "sys/file.hpp"
#include "sys/process.hpp"
#include "sys/shell_word.hpp"
#include "sys/unicode.hpp"

#include <array>
#include <atomic>
#include <unistd.h>

namespace quorvex::app {

namespace {

// The search resumes after the inserted text, so a replacement holding `from` is not expanded
// again. `from` must not be empty, or the loop would never end.
std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Goes by the file name alone: "/bin/zsh" and "bash-5.2" pass, "bash5" and "fish" do not. A name
// that is not UTF-8 becomes empty and matches nothing.
bool bourne_compatible(std::string_view shell_program)
{
    std::filesystem::path const program { std::string(shell_program) };
    auto const raw = program.filename().string();
    std::string const name = sys::unicode::is_valid_utf8(raw) ? raw : std::string();
    static constexpr std::array<std::string_view, 9> shells { "sh", "bash", "zsh", "dash", "ksh", "mksh", "pdksh", "ash", "yash" };
    for (auto shell : shells) {
        if (name == shell)
            return true;
        if (name.size() > shell.size() && name.starts_with(shell) && name[shell.size()] == '-')
            return true;
    }
    return false;
}

std::atomic<std::uint64_t> path_file_counter { 0 };

}

std::string shell_quote(std::filesystem::path const& path)
{
    return sys::shell_word(path.native());
}

std::string shell_quote_arg(std::string_view text)
{
    // A leading "-" would read as an option, so "-x" becomes "./-x", which names the same file.
    if (text.starts_with('-'))
        return sys::shell_word("./" + std::string(text));
    return sys::shell_word(text);
}

std::string display_path(std::filesystem::path const& path, std::optional<std::filesystem::path> const& home)
{
    return home_relative_text(path, home);
}

// `path` is pasted in as it is, so it must already be a single shell word, such as a quoted name
// or "$1" with its double quotes.
std::string editor_invocation(std::string_view path, std::optional<FilePosition> position,
                              std::optional<std::string> const& line_template)
{
    std::string const p(path);
    if (!position)
        return "if [ -n \"${EDITOR:-}\" ]; then $EDITOR " + p + "; else xdg-open " + p + "; fi";
    auto const line = std::to_string(position->line);
    if (line_template) {
        auto text = replace_all(*line_template, "{path}", p);
        text = replace_all(std::move(text), "{line}", line);
        return replace_all(std::move(text), "{col}", std::to_string(position->column.value_or(1)));
    }
    std::string const vim = position->column
        ? "\"+call cursor(" + line + "," + std::to_string(*position->column) + ")\" " + p
        : "+" + line + " " + p;
    std::string const suffix = position->column ? ":" + std::to_string(*position->column) : std::string();
    return "if [ -n \"${EDITOR:-}\" ]; then case \"${EDITOR##*/}\" in vim*|nvim*|vi|view) $EDITOR " + vim
        + ";; code*|cursor*|zed*|codium*) $EDITOR --goto " + p + ":" + line + suffix
        + ";; emacs*) $EDITOR +" + line + suffix + " " + p
        + ";; subl*|hx*|micro*) $EDITOR " + p + ":" + line + suffix
        + ";; *) $EDITOR " + p + ";; esac; else xdg-open " + p + "; fi";
}

std::optional<std::string> integrated_editor_call(std::filesystem::path const& path,
                                                 std::optional<FilePosition> position,
                                                 std::optional<std::string> const& line_template)
{
    // The call has no place for a template, so a position with one yields nothing; without a
    // position the template is ignored, as in editor_invocation.
    if (line_template && position)
        return std::nullopt;
    // bash and zsh both read the $'…' form a name that is not text takes.
    auto call = "_quorvex_edit " + shell_quote(path);
    if (position) {
        call += " " + std::to_string(position->line);
        if (position->column)
            call += " " + std::to_string(*position->column);
    }
    return call;
}

std::string editor_command_in(std::filesystem::path const& path, std::optional<FilePosition> position,
                              std::string_view shell_program, std::optional<std::string> const& line_template,
                              std::optional<std::filesystem::path> const& cache)
{
    auto const& bytes = path.native();
    bool const plain = sys::is_plain_text(bytes);
    auto const quoted = shell_quote(path);
    // dash counts as Bourne-like, yet a name needing $'…' cannot go inline there and moves on to
    // the steps below.
    if (bourne_compatible(shell_program) && (plain || sys::reads_dollar_quotes(shell_program)))
        return editor_invocation(quoted, position, line_template);
    // Another shell reads the quoted word by rules of its own: csh expands ! even between single
    // quotes, fish reads \ there, and neither (nor dash) knows $'…'. Such a name goes to sh in a
    // file, which hands over every byte.
    if (cache && (!plain || bytes.find_first_of("!'\\") != std::string::npos)) {
        auto const directory = *cache / "edit";
        // The process id keeps running instances apart and the counter keeps calls within one
        // apart, so pending opens do not share a file.
        auto const name = std::to_string(::getpid()) + "-" + std::to_string(path_file_counter++) + ".path";
        // The shell opens whatever file the path names: a private directory and a file that is
        // never written through a link keep anyone else from choosing it.
        if (sys::ensure_private_directory(*cache) && sys::ensure_private_directory(directory)
            && sys::write_private_file(directory / name, bytes)) {
            // The x keeps line feeds at the end of the name, which $(…) would drop.
            return "/bin/sh -c 'f=\"$HOME/.cache/quorvex/edit/" + name
                + "\"; p=$(cat \"$f\"; echo x); p=${p%x}; rm -f \"$f\"; "
                + editor_invocation("\"$p\"", position, line_template) + "'";
        }
    }
    // The word after the script becomes $0, which puts the path in $1. Names meant for the file
    // also end up here when there is no cache directory or writing failed.
    return "/bin/sh -c '" + editor_invocation("\"$1\"", position, line_template) + "' quorvex " + quoted;
}

std::string editor_command(std::filesystem::path const& path, std::optional<FilePosition> position,
                           std::string_view shell_program, std::optional<std::string> const& line_template)
{
    return editor_command_in(path, position, shell_program, line_template, cache_dir());
}

}
