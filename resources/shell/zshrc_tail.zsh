builtin source "@INIT@"
# Hand rc-file resolution back to the user's zsh for subshells.
export ZDOTDIR="${_QUORVEX_USER_ZDOTDIR:-$HOME}"
unset _QUORVEX_USER_ZDOTDIR
