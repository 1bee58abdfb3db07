#!/usr/bin/env bash
# Builds Ondrel in Release and installs, for the current user, the VST3 and LV2 plug-ins
# and the standalone app with its desktop entry. The folders can be overridden:
#   VST3_DIR  (default ~/.vst3)       Ondrel.vst3
#   LV2_DIR   (default ~/.lv2)        Ondrel.lv2
#   BIN_DIR   (default ~/.local/bin)  Ondrel, the standalone app
#   DATA_DIR  (default ~/.local/share) applications/ondrel.desktop and icons/ondrel.png
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

tools/install-deps.sh
cmake --preset release -DONDREL_BUILD_TESTS=OFF -DONDREL_BUILD_BENCH=OFF
cmake --build --preset release --target Ondrel_VST3 Ondrel_LV2 Ondrel_Standalone -j "$(nproc)"

artefacts=build/release/src/Ondrel_artefacts/Release

install_bundle() { # bundle destination-folder
    mkdir -p "$2"
    rm -rf "$2/$(basename "$1")"
    cp -r "$1" "$2/"
    echo "Installed $(basename "$1") into $2"
}
install_bundle "$artefacts/VST3/Ondrel.vst3" "${VST3_DIR:-$HOME/.vst3}"
install_bundle "$artefacts/LV2/Ondrel.lv2" "${LV2_DIR:-$HOME/.lv2}"

bin="${BIN_DIR:-$HOME/.local/bin}"
data="${DATA_DIR:-$HOME/.local/share}"
mkdir -p "$bin" "$data/applications" "$data/icons"
install -m 755 "$artefacts/Standalone/Ondrel" "$bin/Ondrel"
install -m 644 resources/knob.png "$data/icons/ondrel.png"
cat >"$data/applications/ondrel.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Ondrel
GenericName=Guitar feedback
Comment=Real-time guitar feedback emulation
Exec=$bin/Ondrel
Icon=$data/icons/ondrel.png
Terminal=false
Categories=AudioVideo;Audio;Music;
Keywords=guitar;feedback;sustain;effect;
EOF
echo "Installed the Ondrel app into $bin and its desktop entry into $data/applications"
