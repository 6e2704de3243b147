#!/usr/bin/env bash
# Runs a test program against a Secret Service of its own: a private session bus and a keyring
# daemon whose keyrings live in a throw-away home, so the test never reads or writes the user's
# own keyring. The daemon makes its "login" keyring from the password it reads at start; without
# one it would ask through a prompt, which no test can answer. Where no such service can be
# started the test is skipped (exit 77), as the display test is without an X server.
set -euo pipefail
if [ "${1:-}" = "--inside" ]; then
  shift
  if ! printf 'mivo-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null; then
    echo "the keyring daemon did not start; skipping" >&2
    exit 77
  fi
  exec "$@"
fi
command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null || {
  echo "dbus-run-session and gnome-keyring-daemon are needed (scripts/install-deps.sh installs them); skipping" >&2
  exit 77
}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/config" \
  dbus-run-session -- "$0" --inside "$@"
