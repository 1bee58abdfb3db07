#!/usr/bin/env bash
# Checks the C++ layout, builds everything (plug-in, tests, benchmarks) and runs the whole
# test suite; the engine library's tests also run under AddressSanitizer and UBSan, both
# libFuzzer targets run a fixed, seeded minute each, and the audio/message-thread
# concurrency test runs under ThreadSanitizer. The suite includes the host tests: the
# framework's VST3 and LV2 hosts, Ardour (headless), and the standalone app under a JACK
# server of its own.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

jobs="$(nproc)"
tools/install-deps.sh --tests

# Layout first: it takes a second and fails before any build does.
tools/check-format.sh

cmake --preset core-asan
cmake --build --preset core-asan -j "$jobs"
ctest --preset core-asan -j "$jobs"

tests/fuzz/run-fuzzers.sh --fixed

cmake --preset tsan
cmake --build --preset tsan -j "$jobs" --target ondrel-hardening-tests
build/tsan/tests/hardening/ondrel-hardening-tests --gtest_filter='Concurrency*'

cmake --preset release -DONDREL_BUILD_TESTS=ON -DONDREL_BUILD_BENCH=ON
cmake --build --preset release -j "$jobs"
# The editor tests need a display; Xvfb provides one.
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset release -j "$jobs"
