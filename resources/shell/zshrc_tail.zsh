# The integration's own parameters are made with allexport off: under the user's (`setopt
# allexport`) each would be exported to every command. Nor does a DEBUG trap of the user's run
# for the file's commands: it is off while the file is read, and theirs again after; nor is it
# traced under the user's xtrace, the call's own trace line included (the file's diagnostics
# still reach the terminal's stderr, kept on descriptor 3 meanwhile).
() {
  trap - DEBUG ZERR ${${options[localtraps]::=on}:+}${${options[localoptions]::=on}:+}${${options[xtrace]::=off}:+}
  # Read as zsh reads it (the user's sh_glob or ignore_braces would make it a parse error, an
  # alias of theirs change a command), its parameters made with no warning of the user's about
  # them; its functions are no sticky emulation's, and run with the options of the moment.
  emulate -L zsh -o no_aliases -o no_warn_create_global -o no_warn_nested_var
  if [[ -o allexport ]]; then
    unsetopt allexport
    builtin source "@INIT@" 2>&3 3>&-
    setopt allexport
  else
    builtin source "@INIT@" 2>&3 3>&-
  fi
  # The user's ZDOTDIR back, exported as it was, or none: a child zsh reads the files a plain
  # terminal's would (those of the HOME it is given, where the user has no ZDOTDIR).
  if [[ -n ${_QUORVEX_USER_ZDOTDIR+1} ]]; then
    ZDOTDIR=$_QUORVEX_USER_ZDOTDIR
    [[ -n ${_quorvex_zdotdir_local-} ]] && typeset -g +x ZDOTDIR
  else
    unset ZDOTDIR
  fi
  unset _QUORVEX_USER_ZDOTDIR _quorvex_zdotdir_local
} 3>&2 2>/dev/null
