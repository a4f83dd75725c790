#!/bin/sh
# Runs a command on a private D-Bus session bus with a fresh, unlocked keyring in a throw-away HOME, so a test
# never touches the user's keyring.
set -u
home=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-keyring-XXXXXX") || exit 1
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# No display: an unlock prompt must fail at once instead of waiting for a person.
unset GNOME_KEYRING_CONTROL SSH_AUTH_SOCK DISPLAY WAYLAND_DISPLAY
dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' sh "$@"
