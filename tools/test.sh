#!/usr/bin/env bash
# Builds everything (plug-in, tests, benchmarks) and runs the whole test suite.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

tools/install-deps.sh --tests
cmake --preset release -DONDREL_BUILD_TESTS=ON -DONDREL_BUILD_BENCH=ON
cmake --build --preset release -j "$(nproc)"
# The editor tests need a display; Xvfb provides one.
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset release -j "$(nproc)"
