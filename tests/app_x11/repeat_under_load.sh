#!/usr/bin/env bash
# Repeats the tests of the application's windows on X11 (`AppWindows|Monitors`) while every core is
# kept busy, as a user's builds and agents keep it while windows open: window managers, trays and
# our own event loops then answer late, and a wait or a placement that leans on timing shows.
# Not a timed test: a check by hand, run before trusting a change to placement, focus or the
# desktop test support.
#
#   tests/app_x11/repeat_under_load.sh [build folder] [repeats] [extra ctest arguments...]
#
# The build folder defaults to build/test, the repeats to 100 (`ctest --repeat until-fail`).
# BUSY_LOOPS sets how many busy loops run (default: one per core, `nproc`); CTEST_JOBS how many
# tests run at once (default 3). The loops end with the script, however it ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/test}
repeats=${2:-100}
shift $(($# < 2 ? $# : 2))
loops=${BUSY_LOOPS:-$(nproc)}
jobs=${CTEST_JOBS:-3}

busy=()
stop_loops() {
  if ((${#busy[@]})); then kill "${busy[@]}" 2>/dev/null || true; fi
}
trap stop_loops EXIT
for ((i = 0; i < loops; i++)); do
  bash -c 'while :; do :; done' &
  busy+=($!)
done
echo "$loops busy loops on $(nproc) cores; $repeats repeats, $jobs at a time" >&2

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# As scripts/test runs them: a home of their own, a bus, a display for the tests that take none of
# their own.
test_home=$(mktemp -d /tmp/quillmere-test-home.XXXXXX)
status=0
(
  cd "$build"
  HOME=$test_home XDG_CONFIG_HOME=$test_home/.config XDG_DATA_HOME=$test_home/.local/share \
    XDG_CACHE_HOME=$test_home/.cache XDG_STATE_HOME=$test_home/.local/state \
    QT_QPA_PLATFORM=offscreen xvfb-run -a -s "-screen 0 1280x800x24" \
    dbus-run-session -- ctest --output-on-failure -R 'AppWindows|Monitors' -j "$jobs" \
    --repeat "until-fail:$repeats" "$@"
) || status=$?
rm -rf "$test_home"
exit "$status"
