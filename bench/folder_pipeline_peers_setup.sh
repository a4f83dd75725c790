#!/bin/sh
# Installs the peers the folder pipeline benchmark compares with: rclone and restic, from Debian's packages.
# Idempotent; needs root (or sudo) only when something is missing.
set -eu
missing=""
for tool in rclone restic; do
    command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then run=""; else run="sudo"; fi
$run apt-get update -q
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $run apt-get install -y -q $missing
