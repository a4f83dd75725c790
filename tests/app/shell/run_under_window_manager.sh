#!/bin/sh
# Runs a command on a private virtual X display with a small window manager (openbox) that decorates its windows.
set -u
exec xvfb-run -a -s "-screen 0 1280x900x24" sh -c '
    openbox >/dev/null 2>&1 &
    wm=$!
    for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done
    "$@"
    status=$?
    kill "$wm" 2>/dev/null
    exit $status' sh "$@"
