#!/usr/bin/env bash
# Runs a command with a home, XDG folders and temporary folder of its own, removed when it
# ends, so that what the tools the suite calls write there stays out of the real ones:
# fluidsynth's sound server client writes ~/.config/pulse and a /tmp/pulse-* folder, lintian
# leaves its /tmp/mldbm-* databases behind.
#   run-private.sh COMMAND [ARGUMENTS...]
set -euo pipefail

scratch="$(mktemp -d "${TMPDIR:-/tmp}/ondrel-private.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
home="$scratch/home"
mkdir -p "$home/.config" "$home/.local/share" "$home/.local/state" "$home/.cache" \
    "$scratch/runtime" "$scratch/tmp"
chmod 700 "$scratch/runtime"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
export XDG_STATE_HOME="$home/.local/state" XDG_CACHE_HOME="$home/.cache"
export XDG_RUNTIME_DIR="$scratch/runtime" TMPDIR="$scratch/tmp"
"$@"
