#!/usr/bin/env bash
# Runs clang-tidy 14 with the committed .clang-tidy over the project's own sources, as a
# configured build compiled them (its compile_commands.json); fails on any finding.
#   tools/lint.sh [BUILD_DIR] [JOBS] [FOLDERS]
#       (defaults: build/release, every core, "src|tests|tools|bench": a regular expression
#       of the folders whose sources are linted, with the project headers they include)
# The test command runs it on the engine library's build (build/core-asan: about 8 minutes
# of CPU, 4 on two cores), and on the release build for the plug-in and the editor
# ("src/(plugin|ui)"). Over the whole release build it takes about 40 minutes of CPU, 20 on
# two cores (the framework's headers are parsed again for every plug-in, editor and test
# unit).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build="${1:-build/release}"
jobs="${2:-$(nproc)}"
folders="${3:-src|tests|tools|bench}"
[ -f "$build/compile_commands.json" ] || { echo "lint: configure $build first" >&2; exit 2; }
run-clang-tidy-14 -quiet -p "$build" -j "$jobs" "^$(pwd)/($folders)/"
