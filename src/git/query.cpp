#include "git/query.hpp"

#include "sys/file.hpp"
#include "sys/process.hpp"
#include "sys/unicode.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <mutex>
#include <span>
#include <utility>
#include <sys/stat.h>
#include <sys/wait.h>

namespace quorvex::git {

namespace fs = std::filesystem;

namespace {

// The rules of git.hpp, from which both the program's queries and the prompt's shell functions
// are built. Background git must never hold index.lock while the user runs git in a pane, never
// start a monitor daemon on the user's behalf, and never reach a transport.
// The pathspec switches are the user's and may be set in the shell: a global glob or noglob
// setting turns the prompt's "look at no file" pathspec into one that leaves files in.
constexpr std::array<std::string_view, 5> git_environment {
    "GIT_OPTIONAL_LOCKS=0", "GIT_ALLOW_PROTOCOL=", "GIT_GLOB_PATHSPECS=0", "GIT_NOGLOB_PATHSPECS=0",
    "GIT_LITERAL_PATHSPECS=0",
};
constexpr std::array<std::string_view, 2> git_settings { "-c", "core.fsmonitor=false" };
// Past this a git is waiting for something that will not come: a repository can put a FIFO where
// git reads its config, HEAD or an included file, and git opens it and waits for ever. The
// query then fails as if git had, instead of holding a background thread and every later query.
// 30 s unless set_git_time_limit says otherwise.
std::atomic<std::chrono::milliseconds::rep> git_time_limit_ms { 30'000 };
// The prompt's git runs in the user's way, so its limit is shorter: a prompt held that long is
// already broken, and a legitimately slower status only loses the dirty colour.
constexpr std::string_view prompt_git_time_limit = "5";
// How much of a git file the prompt reads (a .git file, HEAD, commondir: a path or a ref name
// each, which the system's own path limit bounds); a longer one, or one holding a NUL, is no
// repository the prompt runs git in.
constexpr std::size_t git_file_cap = 4096;
// What one git may write before it is stopped and its query fails: a status of a work tree that
// holds millions of untracked files (a home directory kept in git) would otherwise be read whole
// into memory for 30 s, only for the parser to drop it past `max_git_entries`. Twenty thousand
// entries fit unless their paths average more than 800 bytes.
constexpr std::size_t git_output_limit = std::size_t { 32 } << 20;
constexpr std::array<std::string_view, 6> filter_probe {
    "config", "--show-scope", "--name-only", "--includes", "--get-regexp", "^filter\\.",
};
constexpr std::array<std::string_view, 3> user_scopes { "system", "global", "command" };
constexpr std::array<std::string_view, 4> dirty_check {
    "status", "--porcelain", "--untracked-files=no", "--ignore-submodules=all",
};
// The prompt's one status: the branch header (branch, upstream counts) before the changes of
// tracked files, the same guards as the dirty check; the counts flag follows.
constexpr std::array<std::string_view, 5> prompt_status {
    "status", "--porcelain=v2", "--branch", "--untracked-files=no", "--ignore-submodules=all",
};
constexpr std::array<std::string_view, 6> tree_status {
    "status", "--porcelain=v1", "-z", "--untracked-files=all", "--ignored=no", "--ignore-submodules=all",
};
// The tree's status with the branch header first: one run answers the status bar too. The counts
// are asked for explicitly, as a repository's `status.aheadBehind = false` would leave them out.
// The status bar alone leaves untracked files out: listing them walks the whole work tree, which
// in a home directory kept in git is every file the user has.
constexpr std::array<std::string_view, 8> repository_status_query {
    "status", "--porcelain=v1", "-z", "--branch", "--ahead-behind", "--untracked-files=all", "--ignored=no",
    "--ignore-submodules=all",
};
constexpr std::array<std::string_view, 7> tracked_status_query {
    "status", "--porcelain=v1", "-z", "--branch", "--ahead-behind", "--untracked-files=no", "--ignore-submodules=all",
};

std::vector<std::string> strings(std::span<std::string_view const> words)
{
    return { words.begin(), words.end() };
}

std::vector<std::string> git_arguments(fs::path const& dir, std::vector<std::string> const& args)
{
    std::vector<std::string> arguments { "-C", dir.string() };
    arguments.insert(arguments.end(), git_settings.begin(), git_settings.end());
    arguments.insert(arguments.end(), args.begin(), args.end());
    return arguments;
}

// What a path names, following links; a dangling link is `Other`.
enum class Entry : std::uint8_t { Missing, Regular, Directory, Other };

Entry entry_at(fs::path const& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        return S_ISREG(info.st_mode) ? Entry::Regular : S_ISDIR(info.st_mode) ? Entry::Directory : Entry::Other;
    return ::lstat(path.c_str(), &info) == 0 ? Entry::Other : Entry::Missing;
}

// The regular file `path` whole, when it is at most `git_file_cap` bytes and holds no NUL. Anything
// else at the name (a FIFO, a device, one swapped in since it was looked at) is never opened.
std::optional<std::string> read_capped(fs::path const& path)
{
    auto text = sys::read_regular_file_head(path, git_file_cap + 1);
    if (!text || text->size() > git_file_cap || text->find('\0') != std::string::npos)
        return std::nullopt;
    return std::move(*text);
}

// A name as git reads it from a file: the trailing line ends go, every other byte stays.
std::string without_line_ends(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Whether git can look at `dir` as a git directory without being held: the rule of the prompt's
// `__quorvex_gitdir_sound` (its HEAD and commondir absent or short regular files without a NUL,
// its config files and those of its common directory absent or regular). Sets `common`.
bool gitdir_sound(fs::path const& dir, fs::path& common)
{
    common = dir;
    switch (entry_at(dir / "HEAD")) {
    case Entry::Missing:
    case Entry::Directory: break;
    case Entry::Regular:
        if (!read_capped(dir / "HEAD"))
            return false;
        break;
    case Entry::Other: return false;
    }
    if (auto const kind = entry_at(dir / "commondir"); kind != Entry::Missing) {
        auto const text = kind == Entry::Regular ? read_capped(dir / "commondir") : std::nullopt;
        if (!text)
            return false;
        fs::path const named(without_line_ends(*text));
        common = named.is_absolute() ? named : dir / named;
    }
    for (auto const& file : { common / "config", common / "config.worktree", dir / "config", dir / "config.worktree" }) {
        if (entry_at(file) == Entry::Other)
            return false;
    }
    return true;
}

// Whether `common`, the common directory of a git directory, has what git looks for in one.
bool has_object_store(fs::path const& common)
{
    return entry_at(common / "objects") == Entry::Directory && entry_at(common / "refs") == Entry::Directory;
}

// Whether git, finding its repository from `dir` up, would open a file that is no regular file
// (a FIFO holds it until its time limit) or read a long one whole (git reads HEAD and commondir
// to their end: a sparse file of 20 GB would fill memory first). The places git looks at on the
// way: each directory's .git (a .git file's git directory) and the directory itself as a bare
// repository; where one is a git directory git takes, the walk ends.
bool git_would_be_held(fs::path const& dir)
{
    std::error_code error;
    fs::path current = fs::absolute(dir, error).lexically_normal();
    if (error)
        return false;
    if (current.has_relative_path() && !current.has_filename())
        current = current.parent_path();
    for (std::size_t steps = 0; steps < 4096; ++steps) {
        fs::path common;
        auto const dot_git = current / ".git";
        switch (entry_at(dot_git)) {
        case Entry::Regular: {
            // git takes the .git file or fails on it: the walk ends here either way. One that is
            // no short text naming a directory is given up on, as the prompt does.
            auto const text = read_capped(dot_git);
            if (!text || !text->starts_with("gitdir: "))
                return true;
            fs::path const named(without_line_ends(text->substr(8)));
            return !gitdir_sound(named.is_absolute() ? named : current / named, common);
        }
        case Entry::Directory:
            if (entry_at(dot_git / "HEAD") != Entry::Missing) {
                if (!gitdir_sound(dot_git, common))
                    return true;
                if (entry_at(dot_git / "HEAD") == Entry::Regular && has_object_store(common))
                    return false;
            }
            break;
        default: break;
        }
        if (entry_at(current / "HEAD") != Entry::Missing) {
            if (!gitdir_sound(current, common))
                return true;
            if (entry_at(current / "HEAD") == Entry::Regular && has_object_store(common))
                return false;
        }
        if (current == current.root_path() || !current.has_relative_path())
            return false;
        current = current.parent_path();
    }
    return false;
}

// The git runs of one query. Every command of the queries but status reads a few files of the
// repository, so one stopped at its time limit was waiting on something the repository put in
// its way (a FIFO for its config, HEAD or an included file), and every later git of the query
// would wait as long on the same: they fail at once, so that such a repository holds its
// poller, and with it the git facts of every directory visited afterwards, for one time limit
// rather than one per command (the status bar's fallback ran three). Status walks the work tree
// and may just be slow in a huge one: the branch still comes from the commands after it.
class GitRuns {
public:
    // None when git cannot be started, writes past `git_output_limit`, or an earlier run of the
    // query timed out; otherwise its exit status and output, whatever the status.
    std::optional<sys::ProcessResult> process(fs::path const& dir, std::vector<std::string> const& args)
    {
        if (m_stalled)
            return std::nullopt;
        // A repository that would hold git fails the query at once, as one that timed out would
        // after its limit; checked once for the query's directory.
        if (m_checked != dir) {
            m_checked = dir;
            m_stalled = git_would_be_held(dir);
            if (m_stalled)
                return std::nullopt;
        }
        auto result = sys::run_process({ .program = "git",
            .arguments = git_arguments(dir, args),
            .output = sys::Stdio::Capture,
            .environment = strings(git_environment),
            .max_output_bytes = git_output_limit,
            .time_limit = std::chrono::milliseconds(git_time_limit_ms.load()) });
        if (result && result->timed_out && args.front() != "status")
            m_stalled = true;
        if (!result || result->output_cut || result->timed_out)
            return std::nullopt;
        return std::move(*result);
    }

    // Its output when git succeeded.
    std::optional<std::string> output(fs::path const& dir, std::vector<std::string> const& args)
    {
        auto result = process(dir, args);
        if (!result || !result->succeeded())
            return std::nullopt;
        return std::move(result->output);
    }

    // That output as valid UTF-8, white space trimmed.
    std::optional<std::string> command(fs::path const& dir, std::vector<std::string> const& args)
    {
        auto text = output(dir, args);
        if (!text)
            return std::nullopt;
        return std::string(sys::unicode::trim(sys::unicode::to_valid_utf8(*text)));
    }

    bool defines_filters(fs::path const& dir)
    {
        auto const result = process(dir, strings(filter_probe));
        if (!result || !WIFEXITED(result->wait_status))
            return true;
        return filters_from_repository(WEXITSTATUS(result->wait_status), result->output);
    }

private:
    bool m_stalled { false };
    std::optional<fs::path> m_checked;
};

// A word for the shell: as it is when it holds nothing the shell reads, else single-quoted.
std::string shell_word(std::string_view word)
{
    bool const plain = !word.empty() && std::ranges::all_of(word, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || std::string_view("_-.=/:,+").find(c) != std::string_view::npos;
    });
    if (plain)
        return std::string(word);
    std::string quoted = "'";
    for (char const c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string shell_words(std::span<std::string_view const> words, std::string_view separator = " ")
{
    std::string out;
    for (auto const word : words)
        out += (out.empty() ? "" : std::string(separator)) + shell_word(word);
    return out;
}

// `path` lies at or below `base`, compared component by component.
bool lies_within(fs::path const& path, fs::path const& base)
{
    auto p = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++p) {
        if (b->empty())
            continue; // a trailing separator
        if (p == path.end() || *p != *b)
            return false;
    }
    return true;
}

fs::path canonical_or_self(fs::path const& path)
{
    std::error_code error;
    auto canonical = fs::canonical(path, error);
    return error ? path.lexically_normal() : canonical;
}

std::optional<std::uint32_t> parse_count(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}

bool git_available()
{
    static bool const available = [] {
        auto result = sys::run_process({ .program = "/bin/sh",
            .arguments = { "-c", "command -v git" },
            .output = sys::Stdio::Capture });
        return result && result->succeeded();
    }();
    return available;
}

void set_git_time_limit(std::chrono::milliseconds limit)
{
    git_time_limit_ms.store(limit.count());
}

std::optional<std::string> git_command(fs::path const& dir, std::vector<std::string> const& args)
{
    return GitRuns().command(dir, args);
}

bool filters_from_repository(int exit_code, std::string_view probe_output)
{
    // `--get-regexp` exits 1 when nothing matches; any other failure leaves the question open.
    if (exit_code == 1)
        return false;
    if (exit_code != 0)
        return true;
    while (!probe_output.empty()) {
        auto const end = probe_output.find('\n');
        auto const line = probe_output.substr(0, end);
        probe_output.remove_prefix(end == std::string_view::npos ? probe_output.size() : end + 1);
        if (line.empty())
            continue;
        // A line without a tab is no "scope<TAB>name" pair: its whole text is not a user scope.
        auto const scope = line.substr(0, line.find('\t'));
        if (std::ranges::find(user_scopes, scope) == user_scopes.end())
            return true;
    }
    return false;
}

bool repository_defines_filters(fs::path const& dir)
{
    return GitRuns().defines_filters(dir);
}

std::string shell_git_functions(std::string_view preamble)
{
    std::string const probe = shell_words(filter_probe);
    std::string code;
    auto const git_run = [](std::string_view runner) {
        return shell_words(git_environment) + " command " + std::string(runner) + "git "
            + shell_words(git_settings) + " \"$@\"\n";
    };
    // The prompt waits for its git, so a directory the user enters that puts a FIFO where git
    // reads its config or HEAD would hold the prompt for good: its runs get a time limit like the
    // program's own. timeout(1) must take --foreground, which keeps git in the terminal's
    // foreground so that Ctrl-C still ends it (busybox's does not take it; without such a
    // timeout git runs unbounded).
    code += "__quorvex_git_limit=\n";
    code += "if (( __quorvex_git_ok )) && command timeout --foreground " + std::string(prompt_git_time_limit)
        + " true >/dev/null 2>&1; then\n";
    code += "  __quorvex_git_limit=" + std::string(prompt_git_time_limit) + "\n";
    code += "fi\n";
    code += "# git as the program runs it (git/query.cpp): no fsmonitor, no optional locks, no transport.\n";
    // Once one git of a prompt is stopped at the limit (timeout's status 124), its later ones
    // fail at once: they would wait on the same FIFO. The prompt clears `__quorvex_git_stalled`
    // (its own local) first; a run in a command substitution cannot set it, so the functions
    // below set it from the substitution's status.
    code += "__quorvex_git() {\n";
    code += "  " + std::string(preamble) + "\n";
    code += "  [[ -z ${__quorvex_git_stalled-} ]] || return 124\n";
    code += "  if [[ -n $__quorvex_git_limit ]]; then\n";
    code += "    " + git_run("timeout --foreground \"$__quorvex_git_limit\" ");
    code += "  else\n";
    code += "    " + git_run("");
    code += "  fi\n";
    code += "  local __status=$?\n";
    code += "  (( __status != 124 )) || __quorvex_git_stalled=1\n";
    code += "  return $__status\n";
    code += "}\n";
    code += "# Succeeds where git status may run. It runs the clean filters of changed files, so it runs\n"
            "# only where no filter driver is set outside the user's own scopes (a failed probe counts as\n"
            "# one): the rule of repository_defines_filters in git/query.cpp. Arguments go before the\n"
            "# probe's own (-C DIR).\n";
    code += "__quorvex_git_no_filters() {\n";
    code += "  " + std::string(preamble) + "\n";
    code += "  local __out __line\n";
    // git (or the timeout before it) is the substitution's whole command, which the shell then
    // runs in place of the subshell it starts for it, without a fork of its own: the probe runs
    // at every prompt in a repository. A redirection inside the substitution would keep bash
    // from that, so the group around it takes it.
    code += "  [[ -z ${__quorvex_git_stalled-} ]] || return 1\n";
    code += "  local -a __run=(git)\n";
    code += "  [[ -z $__quorvex_git_limit ]] || __run=(timeout --foreground \"$__quorvex_git_limit\" git)\n";
    code += "  { __out=$(" + shell_words(git_environment) + " command \"${__run[@]}\" " + shell_words(git_settings)
        + " \"$@\" " + probe + "); } 2>/dev/null\n";
    code += "  case $? in\n";
    code += "    0) ;;\n";
    code += "    1) __out= ;;\n";
    code += "    124) __quorvex_git_stalled=1; return 1 ;;\n";
    code += "    *) return 1 ;;\n";
    code += "  esac\n";
    // Line by line with expansions alone: a here-string may need a temporary file, and a loop
    // whose input failed would let status run.
    code += "  while [[ -n $__out ]]; do\n";
    code += "    __line=${__out%%$'\\n'*}\n";
    code += "    [[ $__out == *$'\\n'* ]] && __out=${__out#*$'\\n'} || __out=\n";
    code += "    case ${__line%%$'\\t'*} in\n";
    code += "      " + shell_words(user_scopes, "|") + "|'') ;;\n";
    code += "      *) return 1 ;;\n";
    code += "    esac\n";
    code += "  done\n";
    code += "  return 0\n";
    code += "}\n";
    // Where the walk finds a candidate, git itself answers every question about it (the probe and
    // the status below run wherever git finds its repository): the shell's reading of git's
    // files only ever makes it give up. It gives up where git, finding its repository, would
    // open a file that is no regular file (a FIFO holds git, and the prompt, for good, with or
    // without timeout(1)) or read a long one whole (git reads HEAD and commondir to their end:
    // a sparse file of 20 GB fills memory first).
    code += "# Reads the file $1 into __quorvex_text, up to " + std::to_string(git_file_cap)
        + " characters and never past a NUL byte, whatever it\n"
          "# holds; a FIFO or a device is never opened. Fails where $1 is no readable regular file, holds\n"
          "# a NUL or is longer (the text read so far is kept).\n";
    code += "__quorvex_read_capped() {\n";
    code += "  " + std::string(preamble) + "\n";
    code += "  __quorvex_text=\n";
    code += "  [[ -f $1 && -r $1 ]] || return 1\n";
    // zsh keeps NULs in the text and reads no further than asked; bash drops them unless one is
    // the delimiter, where it stops (a sparse file reads as one NUL), and `-n` (unlike `-N`)
    // honours that delimiter.
    code += "  if [[ -n ${ZSH_VERSION-} ]]; then\n";
    code += "    IFS= read -r -k " + std::to_string(git_file_cap + 1) + " -u 0 __quorvex_text < \"$1\"\n";
    code += "    [[ $__quorvex_text != *$'\\0'* ]] || { __quorvex_text=${__quorvex_text%%$'\\0'*}; return 1; }\n";
    code += "  else\n";
    code += "    IFS= read -r -d '' -n " + std::to_string(git_file_cap + 1) + " __quorvex_text < \"$1\" && return 1\n";
    code += "  fi\n";
    code += "  (( ${#__quorvex_text} <= " + std::to_string(git_file_cap) + " ))\n";
    code += "}\n";
    code += "# Succeeds where git can look at $1 as a git directory without being held: its HEAD and\n"
            "# commondir are absent, or short regular files without a NUL; its config files and those of\n"
            "# the common directory commondir names are absent or regular files. Sets __quorvex_common\n"
            "# (which the caller declares) to that common directory.\n";
    code += "__quorvex_gitdir_sound() {\n";
    code += "  " + std::string(preamble) + "\n";
    code += "  local __quorvex_text __file\n";
    code += "  __quorvex_common=$1\n";
    code += "  if [[ -e $1/HEAD || -L $1/HEAD ]]; then\n";
    code += "    [[ -d $1/HEAD ]] || __quorvex_read_capped \"$1/HEAD\" || return 1\n";
    code += "  fi\n";
    code += "  if [[ -e $1/commondir || -L $1/commondir ]]; then\n";
    code += "    __quorvex_read_capped \"$1/commondir\" || return 1\n";
    code += "    __quorvex_common=$__quorvex_text\n";
    // As git reads it: the trailing line ends go, every other byte stays in the name.
    code += "    while [[ $__quorvex_common == *[$'\\n\\r'] ]]; do __quorvex_common=${__quorvex_common%?}; done\n";
    code += "    [[ $__quorvex_common == /* ]] || __quorvex_common=$1/$__quorvex_common\n";
    code += "  fi\n";
    code += "  for __file in \"$__quorvex_common/config\" \"$__quorvex_common/config.worktree\" \"$1/config\" \"$1/config.worktree\"; do\n";
    code += "    [[ -e $__file || -L $__file ]] || continue\n";
    code += "    [[ -f $__file || -d $__file ]] || return 1\n";
    code += "  done\n";
    code += "  return 0\n";
    code += "}\n";
    // The walk git does itself (setup.c's discovery), in the shell: most prompts are drawn
    // outside any repository, where it costs no process at all. Where the walk and git could
    // disagree (a file system boundary, an owner git does not trust, a ceiling spelled through a
    // link, a .git directory git does not take) git's answer holds: the probe and the status run
    // wherever git finds its repository, and where it finds none they fail and the prompt shows
    // no repository.
    code += "# The nearest directory from $1 up holding a .git file (a linked work tree, a submodule) or a\n"
            "# .git directory with HEAD, objects and refs, as git looks for its repository; a directory\n"
            "# listed in GIT_CEILING_DIRECTORIES and those above it are not looked in. Sets\n"
            "# __quorvex_repo_root and returns 0; 1 when there is none, in a bare repository, or where git\n"
            "# would be held on the way (a HEAD git opens on its way up, the files of a git directory it\n"
            "# looks at: __quorvex_gitdir_sound); 2 when a symbolic link was passed on the way up, where\n"
            "# git, which walks the real path, may find another.\n";
    code += "__quorvex_repo_walk() {\n";
    code += "  " + std::string(preamble) + "\n";
    code += "  local __dir=${1%/} __rest=${GIT_CEILING_DIRECTORIES-} __entry __ceilings=: __crossed=0 __quorvex_text __gitdir\n";
    code += "  local __quorvex_common\n";
    code += "  [[ $1 == /* ]] || return 1\n";
    code += "  while [[ -n $__rest ]]; do\n";
    code += "    __entry=${__rest%%:*}\n";
    code += "    [[ $__rest == *:* ]] && __rest=${__rest#*:} || __rest=\n";
    code += "    [[ $__entry == /* ]] || continue\n";
    code += "    while [[ $__entry == */ ]]; do __entry=${__entry%/}; done\n";
    code += "    __ceilings+=\"$__entry:\"\n";
    code += "  done\n";
    // The root directory is "" here, so that "$__dir/.git" names its .git too.
    code += "  while :; do\n";
    code += "    if [[ -f $__dir/.git ]]; then\n";
    // A .git file names the git directory after "gitdir: ", relative to the file's directory,
    // with its trailing line ends dropped, as git reads it.
    code += "      __quorvex_read_capped \"$__dir/.git\" || return 1\n";
    code += "      [[ $__quorvex_text == 'gitdir: '* ]] || return 1\n";
    code += "      __gitdir=${__quorvex_text#'gitdir: '}\n";
    code += "      while [[ $__gitdir == *[$'\\n\\r'] ]]; do __gitdir=${__gitdir%?}; done\n";
    code += "      [[ $__gitdir == /* ]] || __gitdir=$__dir/$__gitdir\n";
    code += "      [[ -d $__gitdir ]] && __quorvex_gitdir_sound \"$__gitdir\" || return 1\n";
    code += "      __quorvex_repo_root=${__dir:-/}\n";
    code += "      (( __crossed )) && return 2\n";
    code += "      return 0\n";
    code += "    fi\n";
    code += "    if [[ -d $__dir/.git && ( -e $__dir/.git/HEAD || -L $__dir/.git/HEAD ) ]]; then\n";
    code += "      __quorvex_gitdir_sound \"$__dir/.git\" || return 1\n";
    // git takes a .git directory only with its object store and refs; past one without (a
    // directory holding only HEAD), it goes on up.
    code += "      if [[ -f $__dir/.git/HEAD && -d $__quorvex_common/objects && -d $__quorvex_common/refs ]]; then\n";
    code += "        __quorvex_repo_root=${__dir:-/}\n";
    code += "        (( __crossed )) && return 2\n";
    code += "        return 0\n";
    code += "      fi\n";
    code += "    fi\n";
    // git asks of every directory on its way whether it is a bare repository, which opens its
    // HEAD: a FIFO named HEAD in a shared parent would hold every prompt below it.
    code += "    if [[ -e $__dir/HEAD || -L $__dir/HEAD ]]; then\n";
    code += "      __quorvex_gitdir_sound \"${__dir:-/}\" || return 1\n";
    // A bare repository, where the prompt shows no git facts; inside a work tree's own .git
    // directory (its linked work trees' git directories too) the walk goes on to the work tree.
    code += "      [[ $__dir/ != */.git/* && -f $__dir/HEAD && -d $__quorvex_common/objects && -d $__quorvex_common/refs ]] \\\n"
            "        && return 1\n";
    code += "    fi\n";
    code += "    [[ -n $__dir ]] || break\n";
    code += "    [[ -L $__dir ]] && __crossed=1\n";
    code += "    __dir=${__dir%/*}\n";
    code += "    [[ $__dir != *:* && $__ceilings == *\":$__dir:\"* ]] && break\n";
    code += "  done\n";
    code += "  (( __crossed )) && return 2\n";
    code += "  return 1\n";
    code += "}\n";
    code += "# Finds the work tree $PWD lies in: sets __quorvex_repo_root, and __quorvex_repo_dir, where\n"
            "# git is run for it. Fails outside a repository, having run no git. With GIT_DIR or\n"
            "# GIT_WORK_TREE set only git knows the work tree, and it is asked.\n";
    code += "__quorvex_repo_find() {\n";
    code += "  " + std::string(preamble) + "\n";
    code += "  __quorvex_repo_root=\n";
    code += "  __quorvex_repo_dir=$PWD\n";
    code += "  if [[ -n ${GIT_DIR-} || -n ${GIT_WORK_TREE-} ]]; then\n";
    code += "    __quorvex_repo_root=$(__quorvex_git rev-parse --show-toplevel 2>/dev/null)\n";
    code += "    case $? in\n";
    code += "      0) [[ -n $__quorvex_repo_root ]]; return ;;\n";
    code += "      124) __quorvex_git_stalled=1; return 1 ;;\n";
    code += "      *) return 1 ;;\n";
    code += "    esac\n";
    code += "  fi\n";
    code += "  __quorvex_repo_walk \"$PWD\"\n";
    code += "  case $? in\n";
    code += "    0) ;;\n";
    code += "    1) return 1 ;;\n";
    code += "    *)\n";
    code += "      local __real\n";
    code += "      if [[ -n ${ZSH_VERSION-} ]]; then __real=${PWD:A}; else __real=$(builtin pwd -P 2>/dev/null); fi\n";
    code += "      __quorvex_repo_walk \"$__real\"\n";
    code += "      (( $? != 1 )) || return 1\n";
    code += "      ;;\n";
    code += "  esac\n";
    // Inside the repository's own .git directory git finds no work tree: it is asked from the
    // work tree's top, which holds that .git.
    code += "  [[ $PWD == \"$__quorvex_repo_root/.git\" || $PWD == \"$__quorvex_repo_root/.git/\"* ]] \\\n"
            "    && __quorvex_repo_dir=$__quorvex_repo_root\n";
    code += "  return 0\n";
    code += "}\n";
    // status stops reading here: a work tree with a hundred thousand changed files would
    // otherwise be read whole into the shell at every prompt.
    code += "# Passes on the branch header of a status --porcelain=v2, and \"dirty\" at the first changed\n"
            "# file, where it stops reading.\n";
    code += "__quorvex_status_head() {\n";
    code += "  " + std::string(preamble) + "\n";
    code += "  local __line\n";
    code += "  while IFS= read -r __line; do\n";
    code += "    case $__line in\n";
    code += "      '# branch.'*) printf '%s\\n' \"$__line\" ;;\n";
    code += "      '#'*) ;;\n";
    code += "      *) echo dirty; return 0 ;;\n";
    code += "    esac\n";
    code += "  done\n";
    code += "  return 0\n";
    code += "}\n";
    code += "# The facts of the repository git finds where __quorvex_repo_find found a candidate, from one\n"
            "# git status (and the filter probe before it where $1 is 1, asking for the dirty mark):\n"
            "# __quorvex_repo_branch (the short commit id on a detached head), __quorvex_repo_ahead and\n"
            "# __quorvex_repo_behind (counted where $2 is 1), __quorvex_repo_dirty. Where git takes no\n"
            "# repository there, the root is cleared too.\n";
    code += "__quorvex_repo_status() {\n";
    code += "  " + std::string(preamble) + "\n";
    code += "  local __dirty=$1 __counts=--no-ahead-behind __out __line __exit= __head= __oid= __ahead= __behind= __cut=\n";
    code += "  local -a __at=() __only=()\n";
    code += "  [[ $2 == 1 ]] && __counts=--ahead-behind\n";
    code += "  [[ $__quorvex_repo_dir == \"$PWD\" ]] || __at=(-C \"$__quorvex_repo_dir\")\n";
    // Without the dirty mark, or where the repository names a filter driver, status looks at no
    // file (a pathspec that excludes every path from the top of the work tree, wherever in it
    // the prompt is): it runs no filter and still writes the branch header with its counts. That takes GIT_OPTIONAL_LOCKS=0 as well: a status that writes the
    // index checks its racily clean entries' contents, through their filters, whatever the
    // pathspec.
    code += "  if [[ $__dirty == 1 ]] && ! __quorvex_git_no_filters ${__at[@]+\"${__at[@]}\"}; then\n";
    code += "    [[ -z ${__quorvex_git_stalled-} ]] || return 1\n";
    code += "    __dirty=0\n";
    code += "  fi\n";
    code += "  [[ $__dirty == 1 ]] || __only=(-- ':(top,exclude)*')\n";
    // git (or the timeout before it) is the pipeline's own element, not __quorvex_git: the
    // shell then starts it without a subshell of its own to run the function in, a fork that a
    // loaded machine makes cost nearly as much as the status. Its status comes from the
    // pipeline's (bash's PIPESTATUS, zsh's pipestatus); one cut at the first change was killed
    // by the closed pipe.
    code += "  [[ -z ${__quorvex_git_stalled-} ]] || return 1\n";
    code += "  local -a __run=(git)\n";
    code += "  [[ -z $__quorvex_git_limit ]] || __run=(timeout --foreground \"$__quorvex_git_limit\" git)\n";
    code += "  __out=$(" + shell_words(git_environment) + " command \"${__run[@]}\" " + shell_words(git_settings)
        + " ${__at[@]+\"${__at[@]}\"} " + shell_words(prompt_status)
        + " \"$__counts\" ${__only[@]+\"${__only[@]}\"} 2>/dev/null | __quorvex_status_head\n"
          "    echo \"# exit ${PIPESTATUS[0]-}${pipestatus[1]-}\")\n";
    code += "  while [[ -n $__out ]]; do\n";
    code += "    __line=${__out%%$'\\n'*}\n";
    code += "    [[ $__out == *$'\\n'* ]] && __out=${__out#*$'\\n'} || __out=\n";
    code += "    case $__line in\n";
    code += "      '# branch.oid '*) __oid=${__line#'# branch.oid '} ;;\n";
    code += "      '# branch.head '*) __head=${__line#'# branch.head '} ;;\n";
    code += "      '# branch.ab '*) __line=${__line#'# branch.ab +'}; __ahead=${__line%% *}; __behind=${__line##* -} ;;\n";
    code += "      '# exit '*) __exit=${__line#'# exit '} ;;\n";
    code += "      dirty) (( __dirty )) && __quorvex_repo_dirty=1; __cut=1 ;;\n";
    code += "    esac\n";
    code += "  done\n";
    // A status cut at its first change had written its header: it ran.
    code += "  [[ -z $__cut ]] || __exit=0\n";
    code += "  case $__exit in\n";
    code += "    ''|0) ;;\n";
    code += "    124) __quorvex_git_stalled=1; __quorvex_repo_dirty=0; return 1 ;;\n";
    code += "    *)\n";
    // A status fails where a partial clone lacks an object it may not fetch, or where git takes
    // no repository at all (a file system boundary, an owner it does not trust): the branch still
    // comes from the refs alone, or the prompt shows no repository.
    code += "      __quorvex_repo_dirty=0\n";
    code += "      __out=$(__quorvex_git ${__at[@]+\"${__at[@]}\"} rev-parse --abbrev-ref HEAD --short HEAD 2>/dev/null)\n";
    code += "      case $? in\n";
    code += "        0) ;;\n";
    code += "        124) __quorvex_git_stalled=1; return 1 ;;\n";
    code += "        *) __quorvex_repo_root=; return 1 ;;\n";
    code += "      esac\n";
    code += "      __head=${__out%%$'\\n'*}\n";
    code += "      __oid=${__out#*$'\\n'}\n";
    code += "      [[ $__head == HEAD ]] && __head='(detached)'\n";
    code += "      __ahead= __behind=\n";
    code += "      ;;\n";
    code += "  esac\n";
    code += "  if [[ $__head == '(detached)' ]]; then\n";
    code += "    [[ $__oid == [0-9a-f]* && $__oid != *[!0-9a-f]* ]] && __quorvex_repo_branch=${__oid:0:7}\n";
    code += "  else\n";
    code += "    __quorvex_repo_branch=$__head\n";
    code += "  fi\n";
    // Only digits reach the prompt's arithmetic.
    code += "  [[ $__ahead == [0-9]* && $__ahead != *[!0-9]* ]] && __quorvex_repo_ahead=$__ahead\n";
    code += "  [[ $__behind == [0-9]* && $__behind != *[!0-9]* ]] && __quorvex_repo_behind=$__behind\n";
    code += "  [[ -n $__quorvex_repo_branch ]]\n";
    code += "}\n";
    return code;
}

std::optional<GitState> git_state_of(char index, char worktree)
{
    if (index == '!' && worktree == '!')
        return std::nullopt;
    if (index == 'U' || worktree == 'U' || (index == 'A' && worktree == 'A')
        || (index == 'D' && worktree == 'D'))
        return GitState::Conflicted;
    if (index == '?' && worktree == '?')
        return GitState::Untracked;
    if (worktree == 'D')
        return GitState::Deleted;
    switch (index) {
    case 'A': return GitState::Added;
    case 'R':
    case 'C': return GitState::Renamed;
    case 'D': return GitState::Deleted;
    case 'M':
    case 'T': return GitState::Modified;
    default: break;
    }
    if (worktree == 'M' || worktree == 'T')
        return GitState::Modified;
    return std::nullopt;
}

std::optional<GitStatusMap> parse_porcelain_status(
    std::string_view output, fs::path const& toplevel, fs::path const& root)
{
    // git prints the canonical top level; the tree may reach the same place through a symbolic
    // link, so records are matched against the canonical root and keyed in the root's spelling.
    fs::path const canonical_top = canonical_or_self(toplevel);
    fs::path const canonical_root = canonical_or_self(root);
    fs::path const tree_root = root.lexically_normal();
    GitStatusMap files;
    bool skip_next = false;
    std::size_t start = 0;
    while (start <= output.size()) {
        auto end = output.find('\0', start);
        if (end == std::string_view::npos)
            end = output.size();
        std::string_view const piece = output.substr(start, end - start);
        start = end + 1;
        if (piece.empty())
            continue;
        if (skip_next) {
            // The original path of a rename or copy: never a record of its own.
            skip_next = false;
            continue;
        }
        if (piece.size() < 4)
            continue;
        char const index = piece[0];
        char const worktree = piece[1];
        // Renames and copies carry their original path in the next piece, whichever column
        // reports them.
        skip_next = index == 'R' || index == 'C' || worktree == 'R' || worktree == 'C';
        auto const state = git_state_of(index, worktree);
        if (!state)
            continue;
        fs::path full = canonical_top / fs::path(std::string(piece.substr(3)));
        if (lies_within(full, canonical_root))
            full = tree_root / full.lexically_relative(canonical_root);
        files[full.lexically_normal().string()] = *state;
        if (files.size() > max_git_entries)
            return std::nullopt;
    }
    GitStatusMap map = files;
    for (auto const& [file, state] : files) {
        fs::path const path(file);
        if (!lies_within(path, tree_root))
            continue;
        for (fs::path ancestor = path.parent_path(); lies_within(ancestor, tree_root);
             ancestor = ancestor.parent_path()) {
            if (ancestor == tree_root || ancestor.parent_path() == ancestor)
                break;
            auto [it, inserted] = map.try_emplace(ancestor.string(), state);
            if (!inserted && it->second < state)
                it->second = state;
        }
    }
    return map;
}

std::optional<GitStatusMap> git_status(fs::path const& root)
{
    if (!git_available())
        return std::nullopt;
    GitRuns runs;
    // The colours come from git status, which runs the repository's clean filters: none there.
    if (runs.defines_filters(root))
        return std::nullopt;
    auto output = runs.output(root, strings(tree_status));
    if (!output)
        return std::nullopt;
    auto toplevel = runs.command(root, { "rev-parse", "--show-toplevel" });
    if (!toplevel || toplevel->empty())
        return std::nullopt;
    return parse_porcelain_status(*output, fs::path(*toplevel), root);
}

std::pair<std::uint32_t, std::uint32_t> parse_ahead_behind(std::string_view text)
{
    auto const tab = text.find('\t');
    if (tab == std::string_view::npos)
        return { 0, 0 };
    auto const ahead = parse_count(text.substr(0, tab));
    auto const behind = parse_count(text.substr(tab + 1));
    if (!ahead || !behind)
        return { 0, 0 };
    return { *ahead, *behind };
}

namespace {

std::optional<StatusGitInfo> status_git_info(GitRuns& runs, fs::path const& dir, bool ask_dirty)
{
    if (!git_available())
        return std::nullopt;
    auto branch = runs.command(dir, { "symbolic-ref", "--short", "HEAD" });
    if (!branch)
        branch = runs.command(dir, { "rev-parse", "--short", "HEAD" });
    if (!branch || branch->empty())
        return std::nullopt;
    StatusGitInfo info;
    info.branch = std::move(*branch);
    // The branch and counts come from commands that run no filter; the dirty mark needs status.
    if (ask_dirty && !runs.defines_filters(dir)) {
        auto const changes = runs.command(dir, strings(dirty_check));
        info.dirty = changes && !changes->empty();
    }
    if (auto counts = runs.command(dir, { "rev-list", "--left-right", "--count", "HEAD...@{upstream}" })) {
        auto const [ahead, behind] = parse_ahead_behind(*counts);
        info.ahead = ahead;
        info.behind = behind;
    }
    return info;
}

}

std::optional<StatusGitInfo> status_git_info(fs::path const& dir, bool ask_dirty)
{
    GitRuns runs;
    return status_git_info(runs, dir, ask_dirty);
}

std::optional<BranchHeader> parse_branch_header(std::string_view record)
{
    if (!record.starts_with("## "))
        return std::nullopt;
    record.remove_prefix(3);
    BranchHeader header;
    // "HEAD (no branch)": a detached head, whose short commit id only rev-parse gives.
    if (record.starts_with("HEAD (no branch)")) {
        header.detached = true;
        return header;
    }
    // An unborn branch: "No commits yet on main" (older git: "Initial commit on main").
    for (std::string_view const prefix : { "No commits yet on ", "Initial commit on " }) {
        if (record.starts_with(prefix)) {
            record.remove_prefix(prefix.size());
            break;
        }
    }
    // "main", "main...origin/main", then " [ahead 1, behind 2]", " [gone]" or " [different]".
    auto const space = record.find(' ');
    std::string_view names = record.substr(0, space);
    std::string_view counts = space == std::string_view::npos ? std::string_view {} : record.substr(space + 1);
    // Branch names never hold "..", so the first "..." ends the branch.
    header.branch = std::string(names.substr(0, names.find("...")));
    if (header.branch.empty())
        return std::nullopt;
    if (counts.starts_with('[') && counts.ends_with(']')) {
        counts = counts.substr(1, counts.size() - 2);
        while (!counts.empty()) {
            auto const comma = counts.find(", ");
            auto const item = counts.substr(0, comma);
            counts.remove_prefix(comma == std::string_view::npos ? counts.size() : comma + 2);
            auto const gap = item.find(' ');
            if (gap == std::string_view::npos)
                continue;
            auto const value = parse_count(item.substr(gap + 1));
            if (!value)
                continue;
            if (item.substr(0, gap) == "ahead")
                header.ahead = *value;
            else if (item.substr(0, gap) == "behind")
                header.behind = *value;
        }
    }
    return header;
}

RepositoryStatus repository_status(fs::path const& dir, bool untracked)
{
    RepositoryStatus answer;
    if (!git_available())
        return answer;
    GitRuns runs;
    // Status runs the repository's clean filters: where it defines any, the old separate queries
    // give the branch and counts, and nothing gives the dirty mark or the colours.
    if (runs.defines_filters(dir)) {
        answer.info = status_git_info(runs, dir, false);
        return answer;
    }
    answer.untracked = untracked;
    answer.status = runs.output(dir, untracked ? strings(repository_status_query) : strings(tracked_status_query));
    std::optional<BranchHeader> header;
    if (answer.status) {
        if (auto top = runs.command(dir, { "rev-parse", "--show-toplevel" }); top && !top->empty())
            answer.toplevel = fs::path(*top);
        std::string_view const output = *answer.status;
        header = parse_branch_header(output.substr(0, output.find('\0')));
    }
    if (!header) {
        // A status that failed (past the caps, say) or a header this reader does not know.
        answer.info = status_git_info(runs, dir, true);
        return answer;
    }
    StatusGitInfo info;
    if (header->detached) {
        auto id = runs.command(dir, { "rev-parse", "--short", "HEAD" });
        if (!id || id->empty())
            return answer;
        info.branch = std::move(*id);
    } else {
        info.branch = std::string(sys::unicode::to_valid_utf8(header->branch));
    }
    info.ahead = header->ahead;
    info.behind = header->behind;
    info.dirty = has_tracked_changes(*answer.status);
    answer.info = std::move(info);
    return answer;
}

bool has_tracked_changes(std::string_view output)
{
    bool skip_next = false;
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\0', start);
        if (end == std::string_view::npos)
            end = output.size();
        std::string_view const piece = output.substr(start, end - start);
        start = end + 1;
        if (std::exchange(skip_next, false) || piece.size() < 4 || piece.starts_with("## "))
            continue;
        char const index = piece[0];
        char const worktree = piece[1];
        skip_next = index == 'R' || index == 'C' || worktree == 'R' || worktree == 'C';
        auto const state = git_state_of(index, worktree);
        if (state && *state != GitState::Untracked)
            return true;
    }
    return false;
}

std::optional<GitStatusMap> status_map(RepositoryStatus const& answer, fs::path const& root)
{
    if (!answer.status || answer.toplevel.empty() || !answer.untracked)
        return std::nullopt;
    return parse_porcelain_status(*answer.status, answer.toplevel, root);
}

}
