# Quorvex ZDOTDIR shim — sources your real @NAME@, never modifies it.
@TOKEN@
# The user's file runs with the user's own ZDOTDIR (the terminal's environment's, or what their
# .zshenv made it), exported as it was, or with none; what it leaves is kept for the next file
# and, after the last, for the shell's commands. None of it is exported meanwhile. (A DEBUG trap
# an earlier file set runs once for each function here, and once for the file's reading.)
() {
  trap - DEBUG ZERR ${${options[localtraps]::=on}:+}${${options[localoptions]::=on}:+}${${options[xtrace]::=off}:+}
  typeset -g _quorvex_shim="$ZDOTDIR"
  if [[ -n ${_QUORVEX_USER_ZDOTDIR+1} ]]; then
    ZDOTDIR=$_QUORVEX_USER_ZDOTDIR
    typeset -g +x _QUORVEX_USER_ZDOTDIR
    [[ -n ${_quorvex_zdotdir_local-} ]] && typeset -g +x ZDOTDIR
  else
    unset ZDOTDIR
  fi
  return 0
} 2>/dev/null
[[ -f "${ZDOTDIR:-$HOME}/@NAME@" ]] && builtin source "${ZDOTDIR:-$HOME}/@NAME@"
# (Without a DEBUG trap the user's file set: it is theirs again after, and so are the options.
# Nor traced under the user's xtrace: the functions print nothing else, and their call's trace
# line goes to /dev/null too.)
() {
  trap - DEBUG ZERR ${${options[localtraps]::=on}:+}${${options[localoptions]::=on}:+}${${options[xtrace]::=off}:+}
  if [[ -n ${ZDOTDIR+1} ]]; then
    _QUORVEX_USER_ZDOTDIR=$ZDOTDIR
    _quorvex_zdotdir_local=
    [[ ${(t)ZDOTDIR} == *export* ]] || _quorvex_zdotdir_local=1
    typeset -g +x _QUORVEX_USER_ZDOTDIR _quorvex_zdotdir_local
  else
    unset _QUORVEX_USER_ZDOTDIR
  fi
  export ZDOTDIR="$_quorvex_shim"
  unset _quorvex_shim
} 2>/dev/null
