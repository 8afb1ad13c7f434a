# Quorvex ZDOTDIR shim — sources your real @NAME@, never modifies it.
@TOKEN@
_quorvex_shim="$ZDOTDIR"
export ZDOTDIR="${_QUORVEX_USER_ZDOTDIR:-$HOME}"
[[ -f "$ZDOTDIR/@NAME@" ]] && builtin source "$ZDOTDIR/@NAME@"
export _QUORVEX_USER_ZDOTDIR="$ZDOTDIR"
export ZDOTDIR="$_quorvex_shim"
unset _quorvex_shim
