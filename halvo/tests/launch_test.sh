#!/usr/bin/env bash
# Starts the program as a user would: a bad target, reload-themes with and without a running
# copy, and later launches handed to the running copy.
set -u
mivo="$1"
home=$(mktemp -d)
trap 'kill "$primary" 2>/dev/null; wait "$primary" 2>/dev/null; rm -rf "$home"' EXIT
export MIVO_HOME="$home" QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=
primary=

fail() { echo "FAIL: $*"; exit 1; }
expect() {  # expected-code expected-stderr command...
    local code=$1 text=$2; shift 2
    local err; err=$("$@" 2>&1 >/dev/null); local got=$?
    [ "$got" = "$code" ] || fail "$* exited $got, not $code ($err)"
    [ "$err" = "$text" ] || fail "$* said '$err', not '$text'"
}

expect 2 "Mivo cannot read a phone number from not-a-number" "$mivo" not-a-number
expect 1 "Mivo is not running, so there are no themes to reload." "$mivo" reload-themes

"$mivo" &
primary=$!
for _ in $(seq 100); do [ -s "$home/run/instance.key" ] && break; sleep 0.1; done
[ -s "$home/run/instance.key" ] || fail "the running copy wrote no key file"

expect 0 "" "$mivo" reload-themes
expect 0 "Mivo is already running" "$mivo" --start-hidden
expect 0 "Mivo or Pendrill is already running; asked it to show its window" "$mivo"
expect 0 "Mivo or Pendrill is already running; asked it to open the chat" "$mivo" 491701234567
kill -0 "$primary" || fail "the running copy ended"
[ -f "$home/state/halvo.log" ] || fail "the running copy keeps no log file"
[ "$(stat -c %a "$home/state/halvo.log")" = 600 ] || fail "the log file is not private"

# Without any display the window cannot open: the failure is reported and the exit code is 1.
kill "$primary"; wait "$primary" 2>/dev/null; primary=
err=$(env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY "$mivo" 2>&1 >/dev/null)
[ $? = 1 ] || fail "a start without a display did not end with 1"
case "$err" in "Error: there is no display"*) ;; *) fail "unexpected failure text: $err" ;; esac
echo "ok"
