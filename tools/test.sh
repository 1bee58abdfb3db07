#!/usr/bin/env bash
# The test command.
#   tools/test.sh          everything, as CI runs it: checks the C++ layout, runs the engine
#                          library's tests under AddressSanitizer and UBSan and its
#                          clang-tidy, both libFuzzer targets for a fixed, seeded number of
#                          inputs, the audio/message-thread concurrency test under
#                          ThreadSanitizer, then builds everything in Release (plug-in,
#                          tests, benchmarks, reusing what tools/install.sh built), runs
#                          clang-tidy over the plug-in and the editor and the whole suite,
#                          host tests included: the framework's VST3 and LV2 hosts, lilv,
#                          Ardour (headless), the standalone app under a JACK server of its
#                          own, and the package.
#   tools/test.sh --quick  the core library's tests in Release
#                          (ctest -L core), for the edit-build-test loop.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

quick=0
case "${1:-}" in
    --quick) quick=1 ;;
    "") ;;
    *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac
jobs="$(nproc)"
tools/install-deps.sh --tests

# Layout first: it takes a second and fails before any build does.
tools/check-format.sh

release() {
    cmake --preset release -DONDREL_BUILD_TESTS=ON -DONDREL_BUILD_BENCH=ON
}

if [ "$quick" -eq 1 ]; then
    release
    cmake --build --preset release -j "$jobs" --target ondrel-core-tests
    ctest --preset release -L core -j "$jobs" --no-tests=error
    exit
fi

cmake --preset core-asan
cmake --build --preset core-asan -j "$jobs"
# The sanitized run leaves out the Hold tuning table's rows at 88.2 kHz and up (the preset's
# filter): they are two thirds of its time on the same code as the 44.1 and 48 kHz rows, and
# the Release run below keeps them all.
ctest --preset core-asan -j "$jobs"
tools/lint.sh build/core-asan "$jobs"

tests/fuzz/run-fuzzers.sh --fixed

cmake --preset tsan
cmake --build --preset tsan -j "$jobs" --target ondrel-hardening-tests
build/tsan/tests/hardening/ondrel-hardening-tests --gtest_filter='Concurrency*'

# The release build that tools/install.sh made is built on, not again.
release
cmake --build --preset release -j "$jobs"
# The plug-in's and the editor's sources, which the engine library's build leaves out.
tools/lint.sh build/release "$jobs" "src/(plugin|ui)"
# The editor and host tests need a display; Xvfb provides one. Last, so that the run ends
# with ctest's summary.
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset release -j "$jobs"
