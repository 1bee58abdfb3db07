#!/usr/bin/env bash
# Installs the Debian packages that building (and, with --tests, testing; with --bench,
# testing and the benchmarks' peer plug-ins) Ondrel needs, skipping those already
# present. Uses sudo when not run as root, and says what to do where there is none.
set -euo pipefail

build_packages=(
    cmake g++ make pkg-config dpkg-dev debian-archive-keyring ca-certificates
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev
    libxinerama-dev libxext-dev libxcursor-dev libgl-dev libpng-dev libjpeg-dev zlib1g-dev
    libjack-jackd2-dev
)
test_packages=(
    libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth libxtst-dev
    fluidsynth fluid-soundfont-gm libaubio-dev clang libclang-rt-14-dev
    ardour lilv-utils liblilv-dev jalv jackd2 clang-format-14 clang-tidy-14 lintian
)

# The peer plug-in ondrel-peer-bench runs beside Ondrel (a reverb).
bench_packages=(calf-plugins)

packages=("${build_packages[@]}")
case "${1:-}" in
    --tests) packages+=("${test_packages[@]}") ;;
    --bench) packages+=("${test_packages[@]}" "${bench_packages[@]}") ;;
    "") ;;
    *) echo "usage: $0 [--tests | --bench]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: every package is present" >&2
    exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    # A Debian installed with a root password has no sudo: say how to go on instead.
    if ! command -v sudo >/dev/null 2>&1; then
        cat >&2 <<EOF_HELP
install-deps: missing packages: ${missing[*]}
install-deps: installing them needs root, and this system has no sudo. Either install
them as root (it asks for the root password):
    su -c 'apt-get update && apt-get install -y --no-install-recommends ${missing[*]}'
or install sudo and give yourself the right to use it, then log in again and rerun:
    su -c 'apt-get install -y sudo && adduser $(id -un) sudo'
EOF_HELP
        exit 1
    fi
    sudo=(sudo)
fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
