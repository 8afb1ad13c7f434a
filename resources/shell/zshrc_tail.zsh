# The integration's own parameters are made with allexport off: under the user's (`setopt
# allexport`) each would be exported to every command.
if [[ -o allexport ]]; then
  unsetopt allexport
  builtin source "@INIT@"
  setopt allexport
else
  builtin source "@INIT@"
fi
# Hand rc-file resolution back to the user's zsh for subshells.
export ZDOTDIR="${_QUORVEX_USER_ZDOTDIR:-$HOME}"
unset _QUORVEX_USER_ZDOTDIR
