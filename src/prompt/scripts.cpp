/*
 * Generates the zsh and bash start-up scripts and bash's command line from the configuration and
 * four embedded templates. script() is the path both shells share: it turns the prompt segments
 * into shell code, then replaces the template's @name@ placeholders one after another.
 * repository_code and segment_code work as a pair, since the first declares and fills the
 * __quorvex_repo_* variables that the second reads, so their option defaults must agree. The
 * colours, texts and formats are fixed when the script is generated, while directory, branch, exit
 * status and duration are read by the shell at each prompt. The functions keep no state between
 * calls.
 */
#include "prompt/integration.hpp"

#include "config/color.hpp"
#include "git/query.hpp"
#include "sys/embed.hpp"

#include <algorithm>
#include <cmath>

QV_DECLARE_EMBEDDED(shell_init_zsh)
QV_DECLARE_EMBEDDED(shell_init_bash)
QV_DECLARE_EMBEDDED(shell_zdotdir_shim)
QV_DECLARE_EMBEDDED(shell_zshrc_tail)

namespace quorvex::prompt::integration {

namespace {

// 8-bit channels, 0 to 255, as colour_text prints them.
struct Rgb {
    int red, green, blue;
};

// Used when a segment sets no colour or sets one that does not parse.
constexpr Rgb default_fg { 17, 17, 27 };
constexpr Rgb default_bg { 137, 180, 250 };
constexpr Rgb default_dirty_bg { 249, 226, 175 };

int channel(float value)
{
    // Rounds to nearest, so 0.5 becomes 127.5 and then 128; the clamp catches values that float
    // error has pushed just outside 0..1.
    return std::clamp(static_cast<int>(std::lround(value * 255.0f)), 0, 255);
}

// The standard HSL-to-RGB conversion; 8-bit channels survive the round trip through HSL.
Rgb to_rgb(config::HslColor const& color)
{
    // `t` is the hue in turns, shifted by a third for red and blue. With a hue in 0..1 the shift
    // leaves that range by less than one turn, so a single wrap is enough.
    auto const hue_to_channel = [](float p, float q, float t) {
        if (t < 0)
            t += 1;
        if (t > 1)
            t -= 1;
        if (t < 1.0f / 6)
            return p + (q - p) * 6 * t;
        if (t < 0.5f)
            return q;
        if (t < 2.0f / 3)
            return p + (q - p) * (2.0f / 3 - t) * 6;
        return p;
    };
    // Without saturation the hue has no effect, and all three channels equal the lightness.
    if (color.s == 0)
        return { channel(color.l), channel(color.l), channel(color.l) };
    // q and p are the highest and lowest channel values. For h 0, s 1, l 0.5, q is 1 and p is 0:
    // red at t = 1/3 gets q, green at 0 gets p and blue, wrapped to 2/3, gets p, which makes 255,
    // 0, 0.
    float const q = color.l < 0.5f ? color.l * (1 + color.s) : color.l + color.s - color.l * color.s;
    float const p = 2 * color.l - q;
    return { channel(hue_to_channel(p, q, color.h + 1.0f / 3)), channel(hue_to_channel(p, q, color.h)),
             channel(hue_to_channel(p, q, color.h - 1.0f / 3)) };
}

// Gives "r;g;b" in decimal, the form a true-colour escape sequence takes: the default background
// is "137;180;250". Text that does not parse falls back silently, so a mistyped colour never
// breaks the script.
std::string colour_text(std::optional<std::string> const& value, Rgb fallback)
{
    Rgb rgb = fallback;
    if (value) {
        if (auto const parsed = config::theme::parse_hex_color(*value))
            rgb = to_rgb(*parsed);
    }
    return std::to_string(rgb.red) + ";" + std::to_string(rgb.green) + ";" + std::to_string(rgb.blue);
}

// Replaces every "@name@" of `text`. A placeholder alone on its line takes that line's indent
// for every line of a multi-line value.
void fill(std::string& text, std::string_view name, std::string_view value)
{
    std::string const placeholder = "@" + std::string(name) + "@";
    std::size_t position = 0;
    while ((position = text.find(placeholder, position)) != std::string::npos) {
        // On the first line rfind returns npos, and adding 1 wraps it to 0, the start of the text.
        auto const line_start = text.rfind('\n', position) + 1;
        // A view into `text`, so it may be used only until the replace below changes the string.
        auto const indent = std::string_view(text).substr(line_start, position - line_start);
        bool const alone = indent.find_first_not_of(' ') == std::string_view::npos
            && (position + placeholder.size() == text.size()
                || text[position + placeholder.size()] == '\n');
        std::string replacement(value);
        // The first line already has the indent, which stands before the placeholder. With two
        // spaces there, "a\nb" becomes "  a\n  b". Blank lines inside the value are indented too,
        // but nothing is added after a final newline.
        if (alone && !indent.empty()) {
            for (std::size_t newline = replacement.find('\n'); newline != std::string::npos
                 && newline + 1 < replacement.size();
                 newline = replacement.find('\n', newline + 1))
                replacement.insert(newline + 1, indent);
        }
        text.replace(position, placeholder.size(), replacement);
        // Going on after the inserted value keeps a value that contains its own placeholder from
        // being expanded again without end.
        position += replacement.size();
    }
}

// The C marks carry the key of a command the run widget took (the key its request named, which
// the D mark hands back too), bash's `check=screen;` (see CommandExecuted), then the session's
// token, then the command line, which runs to the end of the mark. The line is percent-encoded by __quorvex_command_text ("cmdline_url="), so its
// line breaks survive the trip and a re-run does what it did; a mark without it has no line.
constexpr std::string_view c_mark_key = R"("${__quorvex_run_key:+key=$__quorvex_run_key;}")";

// The printf arguments must keep the order of the %s in the format: key, bash's check, token,
// command line. A field whose variable is empty expands to an empty string through `${name:+...}`,
// so the number of arguments never changes. __quorvex_command_text has to run before the printf,
// which reads the encoded line from __quorvex_command_url.
std::string c_mark(config::Config const& config, ScriptShell shell)
{
    if (!config.commands.emit_cmdline)
        return R"(printf '\033]133;C;%stoken=%s\033\\' )" + std::string(c_mark_key) + R"( "$__quorvex_token")";
    // zsh hands preexec the line; bash's is read from its history, where the entry may be the
    // line's only if the screen shows the same ("check=screen;").
    if (shell == ScriptShell::Zsh)
        return R"(__quorvex_command_text "$1")" "\n" R"(printf '\033]133;C;%stoken=%s%s\033\\' )"
            + std::string(c_mark_key) + R"( "$__quorvex_token" "${__quorvex_command_url:+;cmdline_url=$__quorvex_command_url}")";
    return "__quorvex_command_text\n" R"(printf '\033]133;C;%s%stoken=%s%s\033\\' )" + std::string(c_mark_key)
        + R"( "${__quorvex_command_check:+check=screen;}" "$__quorvex_token" "${__quorvex_command_url:+;cmdline_url=$__quorvex_command_url}")";
}

// Read first thing in the shim of .zshenv, before the user's own: zsh reads no rc file of the
// user's before it.
constexpr std::string_view zsh_token_reader = R"(# The session's mark token, read before any rc file can start a program, and its file deleted.
# Every mark that moves the terminal's command log carries it; nothing the shell runs can read it
# (the file is gone, the variable is not exported, the environment never held it), so the
# terminal can tell these marks from any a program prints.
# Sourced again, the shim keeps the token it read the first time.
typeset -g __quorvex_token=${__quorvex_token-}
if [[ -n ${QUORVEX_SESSION-} && $QUORVEX_SESSION != */* ]]; then
  () {
    local f="${HOME}/.cache/quorvex/token/${QUORVEX_SESSION}"
    if [[ -f $f && ! -L $f ]]; then
      IFS= read -r __quorvex_token < "$f"
      command rm -f -- "$f"
    fi
  }
fi
[[ $__quorvex_token == *[!0-9a-f]* ]] && __quorvex_token=
typeset +x __quorvex_token)";

// The repository facts every segment of a prompt shares, taken once before them: the work tree
// (found in the shell) where a cwd segment shortens to it, and the git segments' branch, counts
// and dirty mark from a single status, asked for as much as any of them shows. Empty when no
// segment needs git.
std::string repository_code(std::vector<config::SegmentConfig> const& segments)
{
    using config::SegmentKind;
    // The flags gather what all segments need together: with one git segment that hides the dirty
    // mark and one that shows it, `dirty` is true and the status run asks for it once.
    bool root = false, status = false, dirty = false, counts = false;
    for (auto const& segment : segments) {
        // The defaults taken by value_or here and below repeat those in segment_code. If they
        // differed, a segment would read a fact that was never asked for.
        if (segment.kind == SegmentKind::Cwd
            && segment.options.style.value_or(config::CwdStyle::TruncateToRepo) == config::CwdStyle::TruncateToRepo)
            root = true;
        if (segment.kind == SegmentKind::Git) {
            status = true;
            dirty = dirty || segment.options.show_dirty.value_or(true);
            counts = counts || segment.options.ahead_behind.value_or(true);
        }
    }
    if (!root && !status)
        return {};
    // Declared and reset before any test, so outside a repository or without git the segments find
    // an empty root and branch and zero counts, not values left from elsewhere.
    std::string code = "local __quorvex_repo_root= __quorvex_repo_dir= __quorvex_repo_branch= __quorvex_repo_dirty=0 "
                       "__quorvex_repo_ahead=0 __quorvex_repo_behind=0\n";
    // Shortening a directory needs only the work tree's root, so no status is asked for.
    if (!status)
        return code + "(( __quorvex_git_ok )) && __quorvex_repo_find\n";
    code += "if (( __quorvex_git_ok )) && __quorvex_repo_find; then\n";
    // The two arguments switch the dirty mark and the counts: a prompt that shows only the dirty
    // mark gets "__quorvex_repo_status 1 0".
    code += std::string("  __quorvex_repo_status ") + (dirty ? "1" : "0") + " " + (counts ? "1" : "0") + "\n";
    code += "fi\n";
    return code;
}

// The editor call, the same in both shells.
constexpr std::string_view edit_function = R"sh(# The terminal's "open in editor": the line the user sees at the prompt is this call with the
# quoted path (and the line and column asked for), not the script. $EDITOR with the position in
# the form its name understands, else xdg-open. One underscore: unlike the integration's own
# functions, it is a command the user sees, and may run again from the history.
_quorvex_edit() {
@PREAMBLE@
  # The arguments as they are, no variable of its own: under the user's allexport (`set -a`),
  # one would reach the editor's environment.
  if [ -z "${EDITOR:-}" ]; then
    xdg-open "$1"
  elif [ -z "${2-}" ]; then
    $EDITOR "$1"
  else
    case "${EDITOR##*/}" in
      vim*|nvim*|vi|view)
        if [ -n "${3-}" ]; then
          $EDITOR "+call cursor($2,$3)" "$1"
        else
          $EDITOR "+$2" "$1"
        fi ;;
      code*|cursor*|zed*|codium*) $EDITOR --goto "$1:$2${3:+:$3}" ;;
      emacs*) $EDITOR "+$2${3:+:$3}" "$1" ;;
      subl*|hx*|micro*) $EDITOR "$1:$2${3:+:$3}" ;;
      *) $EDITOR "$1" ;;
    esac
  fi
})sh";

std::string script(std::string_view template_text, config::Config const& config, ScriptShell shell)
{
    std::string code = indent_lines(repository_code(config.prompt.segments));
    // indent_lines gives "\n" for empty text, which would put a blank line before the segments
    // when none of them needs git.
    if (code == "\n")
        code.clear();
    for (std::size_t index = 0; index < config.prompt.segments.size(); ++index) {
        auto const segment = segment_code(config.prompt.segments[index], index, shell);
        // An Env segment with an unusable name yields no code, and indenting that would add a
        // blank line.
        if (!segment.empty())
            code += indent_lines(segment);
    }
    // fill keeps what follows the placeholder in the template, so a last newline here would come
    // on top of it.
    if (!code.empty() && code.back() == '\n')
        code.pop_back();
    // Without an end cap of its own the prompt closes with the separator.
    auto const& end = config.prompt.end.empty() ? config.prompt.separator : config.prompt.end;

    std::string text(template_text);
    // Only a flag for the script: the segment code is generated and filled in whether the prompt
    // is enabled or not.
    fill(text, "STYLE_PROMPT", config.prompt.enabled ? "1" : "0");
    fill(text, "C_MARK", c_mark(config, shell));
    fill(text, "SEGMENT_CODE", code);
    // The argument is the line that sets the shell options the git functions run under. For zsh,
    // `emulate -L` limits the change to the function that runs it, and no_all_export keeps
    // variables assigned there out of the environment of child processes.
    auto git_functions = git::shell_git_functions(
        shell == ScriptShell::Zsh ? "emulate -L zsh -o no_all_export" : "eval \"$__quorvex_own_options\"");
    if (git_functions.ends_with('\n'))
        git_functions.pop_back();
    fill(text, "GIT_FUNCTIONS", git_functions);
    fill(text, "SEP", escape_double_quoted(config.prompt.separator));
    fill(text, "ENDC", escape_double_quoted(end));
    // ":" is the shell's no-op, so the template's line stays a valid command when no line break is
    // wanted.
    fill(text, "NEWLINE", config.prompt.newline_before_input ? "p+=$'\\n'" : ":");
    // zsh reads the editor call as sh does, so that an $EDITOR of several words is split.
    std::string edit(edit_function);
    // The whole line goes, newline included, so bash's function gets no blank line where fill
    // would leave one. edit_function must contain this exact line: with npos, replace would throw.
    auto const preamble = edit.find("@PREAMBLE@\n");
    edit.replace(preamble, std::string_view("@PREAMBLE@\n").size(),
                 shell == ScriptShell::Zsh
                     ? "  # As sh reads it: an $EDITOR of several words (\"code -w\") is split into them.\n"
                       "  emulate -L sh\n"
                     : "");
    fill(text, "EDIT_FUNCTION", edit);
    return text;
}

bool valid_variable_name(std::string_view name)
{
    // The name is pasted into `${...}` in the generated code, where another character could end
    // the expansion or change its meaning. An empty name, which is what an unset `var` gives, is
    // refused as well.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char character) {
        return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z')
            || (character >= '0' && character <= '9') || character == '_';
    });
}

}

std::string segment_code(config::SegmentConfig const& segment, std::size_t index, ScriptShell shell)
{
    using config::SegmentKind;
    bool const zsh = shell == ScriptShell::Zsh;
    auto const fg = colour_text(segment.fg, default_fg);
    auto const bg = colour_text(segment.bg, default_bg);
    std::string const bold = segment.bold ? "1" : "0";
    auto const& options = segment.options;
    // The common tail of a __quorvex_seg call: colours and bold flag.
    std::string const tail = " \"" + fg + "\" \"" + bg + "\" " + bold;

    switch (segment.kind) {
    case SegmentKind::Cwd: {
        std::string code;
        // Both forms write the home directory as "~": zsh through its prompt escape %~, bash by
        // replacing $HOME, where the `#` ties the match to the start of the path.
        auto const full = zsh ? R"(local __cwd="${(%):-%~}")" : R"(local __cwd="${PWD/#$HOME/\~}")";
        auto const style = options.style.value_or(config::CwdStyle::TruncateToRepo);
        if (style == config::CwdStyle::Full) {
            code += std::string(full) + "\n";
        } else if (style == config::CwdStyle::Basename) {
            code += zsh ? R"(local __cwd="${PWD:t}")" "\n" : R"(local __cwd="${PWD##*/}")" "\n";
        } else {
            code += std::string(full) + "\n";
            // Found before the segments (repository_code), with no git outside a repository.
            code += "local __root=\"$__quorvex_repo_root\"\n";
            // With the root /home/u/proj, the directory /home/u/proj/src is shown as "proj/src".
            // An empty root fails the test and leaves the full form in place.
            code += zsh ? R"(if [[ -n "$__root" && "$PWD" == "$__root"* ]]; then __cwd="${__root:t}${PWD#$__root}"; fi)"
                          "\n"
                        : R"(if [[ -n "$__root" && "$PWD" == "$__root"* ]]; then __cwd="${__root##*/}${PWD#$__root}"; fi)"
                          "\n";
        }
        // 40 characters unless set, and never fewer than 4.
        auto const limit = std::to_string(std::max<std::uint64_t>(options.max_len.value_or(40), 4));
        // A path of 50 characters at limit 40 becomes the ellipsis and its last 40 characters, 41
        // in all; one of exactly 40 is left alone. The space before the minus is needed, because
        // `${__cwd:-40}` would mean a default value and not a substring.
        code += "(( ${#__cwd} > " + limit + " )) && __cwd=\"\u2026${__cwd: -" + limit + "}\"\n";
        code += "__quorvex_seg \"$__cwd\"" + tail + "\n";
        return code;
    }
    case SegmentKind::Git: {
        // The facts come from the one status run before the segments (repository_code).
        std::string code;
        // An empty branch is how the shell knows there is nothing to show, so the segment
        // disappears outside a repository.
        code += "if [[ -n \"$__quorvex_repo_branch\" ]]; then\n";
        // The background goes into a variable because only the shell knows at the prompt whether
        // the tree is dirty; the colours themselves are already fixed here.
        code += "  local __gbg=\"" + bg + "\"\n";
        code += "  local __gtext=\"\ue0a0 $__quorvex_repo_branch\"\n";
        if (options.show_dirty.value_or(true))
            code += "  (( __quorvex_repo_dirty )) && __gbg=\"" + colour_text(options.dirty_bg, default_dirty_bg) + "\"\n";
        // Checked again for each segment, since the shared status may hold counts that only
        // another git segment asked for. Zero counts are left out: 2 ahead and 0 behind adds just
        // the up arrow and 2.
        if (options.ahead_behind.value_or(true)) {
            code += "  (( __quorvex_repo_ahead > 0 )) && __gtext+=\" \u21e1$__quorvex_repo_ahead\"\n";
            code += "  (( __quorvex_repo_behind > 0 )) && __gtext+=\" \u21e3$__quorvex_repo_behind\"\n";
        }
        code += "  __quorvex_seg \"$__gtext\" \"" + fg + "\" \"$__gbg\" " + bold + "\n";
        code += "fi\n";
        return code;
    }
    case SegmentKind::ExitStatus:
        // By default a status of 0 draws nothing and 1 draws the cross and "1". With
        // hide_on_success off, the bare number is drawn after every command.
        if (options.hide_on_success.value_or(true))
            return "if (( __quorvex_exit != 0 )); then __quorvex_seg \"\u2717 $__quorvex_exit\"" + tail
                + "; fi\n";
        return "__quorvex_seg \"$__quorvex_exit\"" + tail + "\n";
    case SegmentKind::Time: {
        auto const format = options.format.value_or("%H:%M");
        if (zsh) {
            // From a variable: in `${(%):-%D{...}}` the format's first `}` would end the expansion.
            // Within %D{...} a backslash escapes the next character, so a `}` stays in the format.
            std::string escaped;
            for (char const character : format) {
                if (character == '\\' || character == '}')
                    escaped += '\\';
                // The format stands in single quotes, where a backslash cannot escape a quote:
                // `'\''` closes the string, adds a literal quote and opens it again.
                escaped += character == '\'' ? std::string("'\\''") : std::string(1, character);
            }
            return "local __tfmt='%D{" + escaped + "}'\n__quorvex_seg \"${(%)__tfmt}\"" + tail + "\n";
        }
        // Quotes inside `$(...)` start a context of their own, so the format is escaped once
        // although the whole call is quoted too. `command` passes over a function or alias named
        // date.
        return "__quorvex_seg \"$(command date +\"" + escape_double_quoted(format) + "\")\"" + tail + "\n";
    }
    case SegmentKind::User:
        return std::string("__quorvex_seg ") + (zsh ? "\"${(%):-%n}\"" : "\"$USER\"") + tail + "\n";
    // Both forms cut the name at its first dot, so "web1.lan" shows as "web1".
    case SegmentKind::Host:
        return std::string("__quorvex_seg ") + (zsh ? "\"${(%):-%m}\"" : "\"${HOSTNAME%%.*}\"") + tail
            + "\n";
    case SegmentKind::Duration:
        if (zsh) {
            // zsh's duration has a fraction, which `%%.*` cuts off before the integer arithmetic:
            // 125.7 gives 125 and so "2m5s". Below a minute one decimal is kept, 2.34 becoming
            // "2.3s", and under 2 seconds nothing is drawn.
            return "if [[ -n \"$__quorvex_dur\" ]] && (( __quorvex_dur >= 2.0 )); then\n"
                   "  local __ds\n"
                   "  if (( __quorvex_dur >= 60 )); then __ds=\"$(( ${__quorvex_dur%%.*} / 60 ))m$(( "
                   "${__quorvex_dur%%.*} % 60 ))s\"; else __ds=$(printf '%.1fs' \"$__quorvex_dur\"); fi\n"
                   "  __quorvex_seg \"$__ds\""
                + tail + "\nfi\n";
        }
        // bash's arithmetic knows only integers, so the duration is taken as whole seconds: 5
        // shows as "5s" and 125 as "2m5s".
        return "if [[ -n \"$__quorvex_dur\" ]] && (( __quorvex_dur >= 2 )); then\n"
               "  local __ds=\"${__quorvex_dur}s\"\n"
               "  (( __quorvex_dur >= 60 )) && __ds=\"$(( __quorvex_dur / 60 ))m$(( __quorvex_dur % 60 ))s\"\n"
               "  __quorvex_seg \"$__ds\""
            + tail + "\nfi\n";
    case SegmentKind::Text:
        return "__quorvex_seg \"" + escape_double_quoted(options.text.value_or("")) + "\"" + tail + "\n";
    case SegmentKind::Env: {
        auto const name = options.var.value_or("");
        if (!valid_variable_name(name))
            return "";
        // The variable is tested at each prompt, so the segment comes and goes with its value;
        // unset and empty both hide it.
        std::string code = "[[ -n \"${" + name + "}\" ]] && __quorvex_seg \"${" + name + "}\"" + tail;
        // A label in the generated script with no effect on the prompt, and the only use of
        // `index`.
        if (zsh)
            code += " # segment " + std::to_string(index);
        return code + "\n";
    }
    }
    // A kind without a case above yields no code, which script() skips.
    return "";
}

std::string zsh_script(config::Config const& config)
{
    return script(sys::embedded_text(QV_EMBEDDED(shell_init_zsh)), config, ScriptShell::Zsh);
}

std::string bash_script(config::Config const& config)
{
    return script(sys::embedded_text(QV_EMBEDDED(shell_init_bash)), config, ScriptShell::Bash);
}

std::string zdotdir_shim(std::string_view file_name)
{
    std::string text(sys::embedded_text(QV_EMBEDDED(shell_zdotdir_shim)));
    // The other shims get nothing here: zsh reads .zshenv first, and by then the token has been
    // taken and its file deleted.
    fill(text, "TOKEN", file_name == ".zshenv" ? zsh_token_reader : std::string_view(""));
    fill(text, "NAME", file_name);
    return text;
}

std::string zshrc_shim(std::filesystem::path const& init_script)
{
    std::string text = zdotdir_shim(".zshrc");
    std::string tail(sys::embedded_text(QV_EMBEDDED(shell_zshrc_tail)));
    // Escaped because a "$" or backquote in the cache path would otherwise be expanded by the
    // shell that reads the tail.
    fill(tail, "INIT", escape_double_quoted(init_script.string()));
    return text + tail;
}

// Walks the user's arguments once, sending long options straight to the result and short ones to
// `rest`, which is appended at the end. With the script S, {"-il", "--verbose", "-c", "x"} becomes
// {"--init-file", "S", "--verbose", "-i", "-c", "x"} with `login` true.
BashArguments bash_arguments(std::vector<std::string> const& user_arguments, std::string const& init_script)
{
    BashArguments result;
    result.arguments = { "--init-file", init_script };
    std::vector<std::string> rest;
    bool login = false;
    bool no_profile = false;
    for (std::size_t index = 0; index < user_arguments.size(); ++index) {
        auto const& argument = user_arguments[index];
        bool const long_option = argument.starts_with("--") && argument.size() > 2;
        // "+" groups count as well, since bash uses them to turn options off. A lone "-" or "--"
        // is in neither class and ends the walk below.
        bool const short_group = !long_option && argument.size() > 1 && (argument[0] == '-' || argument[0] == '+')
            && argument != "--";
        if (!long_option && !short_group) {
            // "--", "-" or the first operand: the rest is bash's to read as it stands.
            rest.insert(rest.end(), user_arguments.begin() + static_cast<std::ptrdiff_t>(index), user_arguments.end());
            break;
        }
        if (long_option) {
            if (argument == "--login") {
                login = true;
                continue;
            }
            // Unlike "--login", it stays on the command line: nothing skips the push_back below.
            if (argument == "--noprofile")
                no_profile = true;
            if (argument == "--norc" || argument == "--posix")
                result.integration_off = argument;
            // Takes the next argument as its file. The two move together, for the file name on its
            // own would look like the first operand and end the walk. They come after the script's
            // own pair, and bash uses the last one given, which is why integration is off.
            if (argument == "--rcfile" || argument == "--init-file") {
                result.integration_off = argument;
                result.arguments.push_back(argument);
                if (index + 1 < user_arguments.size())
                    result.arguments.push_back(user_arguments[++index]);
                continue;
            }
            result.arguments.push_back(argument);
            continue;
        }
        std::string group = argument;
        // Only "-" groups ask for a login shell, so the "l" of a "+" group is left alone.
        if (group[0] == '-' && group.find('l') != std::string::npos) {
            login = true;
            std::erase(group, 'l');
        }
        bool const takes_value = group.find_first_of("oO") != std::string::npos;
        // "-l" alone has shrunk to "-", which bash would read as the end of the options, so it is
        // dropped.
        if (group.size() > 1)
            rest.push_back(group);
        // The option's value has to be consumed here: in {"-o", "vi", "-l"}, "vi" would otherwise
        // pass for an operand, and the "-l" after it would never be seen.
        if (takes_value && index + 1 < user_arguments.size()) {
            auto const& value = user_arguments[++index];
            // "+o posix" turns the mode off and "-O" takes shopt names, so neither keeps the
            // script from loading.
            if (group[0] == '-' && group.find('o') != std::string::npos && value == "posix")
                result.integration_off = "-o posix";
            rest.push_back(value);
        }
    }
    result.arguments.insert(result.arguments.end(), rest.begin(), rest.end());
    // Decided after the walk so that "--noprofile" wins whether it stands before or after the
    // login option.
    result.login = login && !no_profile;
    return result;
}

std::string escape_double_quoted(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char const character : text) {
        // One pass over the input, so an added backslash is never escaped again: `a"$b` becomes
        // `a\"\$b`. Newlines and single quotes pass through unchanged.
        if (character == '\\' || character == '"' || character == '$' || character == '`')
            out += '\\';
        out += character;
    }
    return out;
}

std::string indent_lines(std::string_view text)
{
    std::string out;
    std::size_t start = 0;
    // `<=` gives empty text one round, so it yields "\n" and not an empty string; script() tests
    // for exactly that.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        bool const last = end == std::string_view::npos;
        if (last)
            end = text.size();
        auto line = text.substr(start, end - start);
        // Only a "\r" that stood before a "\n" is dropped; one at the very end of the text stays.
        if (line.ends_with('\r') && !last)
            line.remove_suffix(1);
        // Text that ends in "\n" leaves an empty piece after it, which is not a line: "a\n" and
        // "a" both give "  a\n", while "a\n\nb" keeps its blank line.
        if (last && line.empty() && start > 0)
            break;
        if (!line.empty())
            out += "  ";
        out += line;
        out += '\n';
        // After the last line `end` is the text's size, so this steps past it and ends the loop.
        start = end + 1;
    }
    return out;
}

}
