# Shared helpers of the test environment wrappers (sourced, not run).
#
# Each wrapper starts its services in private temporary folders, runs the
# given command, stops everything it started (also on INT/TERM) and exits
# with the command's status. Several wrappers may run at once.

set -uo pipefail

PENV_CHILD=""
PENV_PIDS=()
PENV_DIRS=()

# penv_tmpdir NAME VAR: sets VAR to a fresh private folder, removed at exit.
penv_tmpdir() {
  local d
  d=$(mktemp -d "${TMPDIR:-/tmp}/parlevo-$1.XXXXXXXX") || penv_die "cannot make a temporary folder"
  chmod 700 "$d"
  PENV_DIRS+=("$d")
  printf -v "$2" '%s' "$d"
}

# penv_track PID: a background service stopped at exit (last started, first stopped).
penv_track() { PENV_PIDS+=("$1"); }

# penv_stop PID: TERM, then KILL after 5 s.
penv_stop() {
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return 0; }
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}

penv_cleanup() {
  local i
  if [[ -n $PENV_CHILD ]]; then
    penv_stop "$PENV_CHILD"
    PENV_CHILD=""
  fi
  for ((i = ${#PENV_PIDS[@]} - 1; i >= 0; i--)); do
    penv_stop "${PENV_PIDS[i]}"
  done
  PENV_PIDS=()
  for i in "${PENV_DIRS[@]}"; do
    rm -rf -- "$i"
  done
  PENV_DIRS=()
}

trap penv_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# penv_wait_until SECONDS CMD...: polls CMD every 0.1 s; fails after SECONDS.
penv_wait_until() {
  local limit=$1 i
  shift
  for ((i = 0; i < limit * 10; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# penv_die MSG [LOGFILE]: reports a start-up failure and exits 125.
penv_die() {
  printf '%s: %s\n' "$(basename "$0")" "$1" >&2
  if [[ $# -gt 1 && -f $2 ]]; then
    sed 's/^/  | /' "$2" | tail -n 40 >&2
  fi
  exit 125
}

# penv_run CMD...: runs the command (keeping stdin) and exits with its status.
penv_run() {
  [[ $# -gt 0 ]] || penv_die "usage: $(basename "$0") COMMAND [ARGS...]"
  local status
  "$@" <&0 &
  PENV_CHILD=$!
  wait "$PENV_CHILD"
  status=$?
  PENV_CHILD=""
  exit "$status"
}
