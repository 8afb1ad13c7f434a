# Sourced by the benchmarks that run display servers of their own (bash).
#
# A server a benchmark starts must not outlive it: a probe that crashes, is killed (SIGKILL runs
# no EXIT trap) or times out would leave an Xvfb holding its display and lock file, or a sway
# holding its runtime folder. As the end-to-end harness does for every child it starts, the
# kernel is asked to send the server SIGTERM when the process that started it dies
# (PR_SET_PDEATHSIG, through util-linux's setpriv, which makes the request after any change of
# user so that the change does not clear it). The signal follows the process that started the
# server: start it from the shell that should own it, not from a $(...) or a pipe's subshell
# that ends first.

# Put before a server's command line. For one run as another user, the same setpriv takes the
# request beside the change of user: `setpriv --pdeathsig TERM --reuid=nobody ... sway`.
dies_with_script=(setpriv --pdeathsig TERM)

# start_xvfb [--cpus LIST] LOG ARG...: an Xvfb on a display number no one uses, with ARG... after
# the display, its output in LOG, pinned to LIST's cores when given. Sets `display` (":N") and
# `xvfb_pid`, and waits (up to 5 s) for the server's socket.
start_xvfb() {
    local pin=() n
    if [[ ${1:-} == --cpus ]]; then
        [[ -z ${2:-} ]] || pin=(taskset -c "$2")
        shift 2
    fi
    local log=$1
    shift
    for _ in $(seq 100); do
        n=$((90 + RANDOM % 400))
        [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] || break
    done
    display=:$n
    "${pin[@]}" "${dies_with_script[@]}" Xvfb "$display" "$@" >"$log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
}
