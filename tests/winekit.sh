#!/bin/sh
# The Windows programs under wine, for the tests.
#
#   winekit.sh start [KEEPER]        makes the prefix (once) and starts one persistent wine server
#   winekit.sh run PROGRAM [ARG...]  runs PROGRAM under that server: KEST_RUNNER="tests/winekit.sh run"
#   winekit.sh timing PROGRAM        start-up time per run, with and without the persistent server
#   winekit.sh stop                  ends the server (and every program still running under it)
#
# WINEPREFIX names a private prefix (.ci/windows.sh: build-win/wineprefix);
# "run" without one uses wine's default prefix.
# Without a server running, wine starts one and the prefix's services for
# each program and ends them after it, which takes seconds; with one kept
# running a program starts in tens of milliseconds.
#
# wine finds its server through TMPDIR. A test that gives the program a
# TMPDIR of its own would make wine start a second server there, so the
# program runs with the server's TMPDIR and gets the test's directory as its
# Windows TEMP and TMP instead (the prefix takes them from KEST_TEMP).
#
# As a wine process exits, the host's dynamic loader now and then fails an
# assertion ("Inconsistency detected by ld.so: dl-fini.c ...", seen under
# load) and ends it with status 127, after the program has done its work.
# Given KEEPER (the Windows build's tests/keep_exit_status.exe), "run" starts
# each program through it: the program's own exit code is taken from a file,
# and that one line of the loader's is dropped from the standard error.
set -eu

export WINEDEBUG="${WINEDEBUG:--all}"
# wine's .NET and HTML engines: nothing here needs them, and a missing one
# makes wine offer to download it.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
state="${WINEPREFIX:-$HOME/.wine}/kest-tmpdir"

windows_path() {
  printf 'Z:%s' "$1" | tr / '\\'
}

case "${1:-}" in
start | stop | timing)
  : "${WINEPREFIX:?WINEPREFIX must name the prefix}"
  export WINEPREFIX
  ;;
esac

case "${1:-}" in
start)
  mkdir -p "$WINEPREFIX"
  export KEST_TEMP
  KEST_TEMP=$(windows_path "${TMPDIR:-/tmp}")
  keeper=
  [ -n "${2:-}" ] && keeper=$(windows_path "$(cd "$(dirname "$2")" && pwd)/$(basename "$2")")
  printf '%s\n%s\n%s\n' "${TMPDIR:-/tmp}" "$KEST_TEMP" "$keeper" >"$state"
  wineserver -k 2>/dev/null || true  # a server of this prefix left by an earlier run
  wineserver -w
  # Its output not to the caller's: a pipe the server held would never end.
  wineserver -p </dev/null >/dev/null 2>&1
  [ -f "$WINEPREFIX/system.reg" ] || wineboot -i </dev/null >/dev/null 2>&1
  # The prefix's services come up here, not in the first test.
  wine reg add 'HKCU\Environment' /v TEMP /t REG_EXPAND_SZ /d '%KEST_TEMP%' /f </dev/null >/dev/null 2>&1
  wine reg add 'HKCU\Environment' /v TMP /t REG_EXPAND_SZ /d '%KEST_TEMP%' /f </dev/null >/dev/null 2>&1
  ;;
run)
  shift
  [ $# -ge 1 ] || { echo "usage: winekit.sh run PROGRAM [ARG...]" >&2; exit 2; }
  # Builtins only where it can: this runs before every program.
  server_tmpdir=${TMPDIR:-/tmp} server_temp= keeper=
  [ -f "$state" ] && { read -r server_tmpdir && read -r server_temp && { read -r keeper || :; }; } <"$state"
  if [ "${TMPDIR:-$server_tmpdir}" = "$server_tmpdir" ] && [ -n "$server_temp" ]; then
    KEST_TEMP=$server_temp
  else
    KEST_TEMP=$(windows_path "${TMPDIR:-$server_tmpdir}")
  fi
  export KEST_TEMP
  TMPDIR=$server_tmpdir
  export TMPDIR
  [ -n "$keeper" ] || exec wine "$@"
  kept=$(mktemp "$server_tmpdir/kest-status.XXXXXX")
  trap 'rm -f "$kept" "$kept.wine"' EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
  { { status=0; wine "$keeper" "$(windows_path "$kept")" "$@" 3>&- || status=$?; echo "$status" >"$kept.wine"; } 2>&1 1>&3 3>&- |
    sed -u '/^Inconsistency detected by ld\.so: dl-fini\.c: /d' >&2; } 3>&1
  read -r code <"$kept" 2>/dev/null || read -r code <"$kept.wine" || code=125
  exit "$code"
  ;;
timing)
  shift
  [ $# -ge 1 ] || { echo "usage: winekit.sh timing PROGRAM" >&2; exit 2; }
  ms() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }
  cold=""
  for _ in 1 2 3; do
    wineserver -k 2>/dev/null || true
    wineserver -w
    t=$(date +%s%N)
    KEST_TEMP=$(windows_path "${TMPDIR:-/tmp}") wine "$1" </dev/null >/dev/null 2>&1 || true
    cold="$cold $(ms "$t")"
  done
  /bin/sh "$0" start
  warm=""
  for _ in 1 2 3 4 5; do
    t=$(date +%s%N)
    /bin/sh "$0" run "$1" </dev/null >/dev/null 2>&1 || true
    warm="$warm $(ms "$t")"
  done
  echo "wine start-up per run, ms: without a running server:$cold; with the persistent server:$warm"
  ;;
stop)
  wineserver -k 2>/dev/null || true
  ;;
*)
  echo "usage: winekit.sh start | run PROGRAM [ARG...] | timing PROGRAM | stop" >&2
  exit 2
  ;;
esac
