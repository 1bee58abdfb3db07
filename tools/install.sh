#!/usr/bin/env bash
# Builds Ondrel in Release and installs Ondrel.vst3 into the per-user VST3 folder.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

tools/install-deps.sh
cmake --preset release -DONDREL_BUILD_TESTS=OFF -DONDREL_BUILD_BENCH=OFF
cmake --build --preset release --target Ondrel_VST3 -j "$(nproc)"

bundle=build/release/src/Ondrel_artefacts/Release/VST3/Ondrel.vst3
dest="${VST3_DIR:-$HOME/.vst3}"
mkdir -p "$dest"
rm -rf "$dest/Ondrel.vst3"
cp -r "$bundle" "$dest/"
echo "Installed Ondrel.vst3 into $dest"
