#!/usr/bin/env bash
# Builds the Debian package of Ondrel and a tarball of the same tree for other
# distributions, from the Release build (configured and built here when it is missing):
#   tools/package.sh [BUILD_DIR] [OUT_DIR]     (default build/release, BUILD_DIR/package)
# gives OUT_DIR/ondrel_<version>-1_<arch>.deb and OUT_DIR/ondrel_<version>-1_<arch>.tar.gz,
# holding the VST3 in /usr/lib/vst3, the LV2 in /usr/lib/lv2, the app and ondrel-render in
# /usr/bin, the desktop entry, icon and manual pages, and /usr/share/doc/ondrel.
# MAINTAINER overrides the package's maintainer.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root="$(pwd)"
build="$(realpath -m "${1:-build/release}")"
out="$(realpath -m "${2:-$build/package}")"
maintainer="${MAINTAINER:-OSMARA <ondrel@osmara.audio>}"

tools/install-deps.sh
if [ ! -f "$build/CMakeCache.txt" ]; then
    [ "$build" = "$root/build/release" ] || { echo "package: configure $build first" >&2; exit 2; }
    cmake --preset release -DONDREL_BUILD_TESTS=OFF -DONDREL_BUILD_BENCH=OFF
fi
cmake --build "$build" -j "$(nproc)" \
    --target Ondrel_VST3 Ondrel_LV2 Ondrel_Standalone ondrel-render

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version="$(cache CMAKE_PROJECT_VERSION)"
homepage="$(cache ONDREL_WEBSITE_URL)"
juce_dir="$(cache ONDREL_JUCE_TREE)"
juce_version="$(cache ONDREL_JUCE_VERSION)"
arch="$(dpkg --print-architecture)"
name="ondrel_${version}-1_${arch}"
artefacts="$build/src/Ondrel_artefacts/Release"
render="$build/tools/ondrel-render/ondrel-render"

rm -rf "$out/$name" "$out/$name.deb" "$out/$name.tar.gz"
tree="$out/$name"
doc="$tree/usr/share/doc/ondrel"
mkdir -p "$tree/DEBIAN" "$tree/usr/bin" "$tree/usr/lib/vst3" "$tree/usr/lib/lv2" \
    "$tree/usr/share/applications" "$tree/usr/share/icons/hicolor/256x256/apps" \
    "$tree/usr/share/man/man1" "$doc"

cp -r "$artefacts/VST3/Ondrel.vst3" "$tree/usr/lib/vst3/"
cp -r "$artefacts/LV2/Ondrel.lv2" "$tree/usr/lib/lv2/"
install -m 755 "$artefacts/Standalone/Ondrel" "$tree/usr/bin/Ondrel"
install -m 755 "$render" "$tree/usr/bin/ondrel-render"
# Plug-ins are loaded, not run: no execute bit. Debug symbols stay out of the package.
find "$tree/usr/lib" -name '*.so' -exec chmod 644 {} +
find "$tree/usr/lib" -name '*.so' -exec strip --strip-unneeded --remove-section=.comment \
    --remove-section=.note {} +
strip --remove-section=.comment --remove-section=.note "$tree/usr/bin/Ondrel" \
    "$tree/usr/bin/ondrel-render"
find "$tree/usr" -type d -exec chmod 755 {} +
find "$tree/usr" -type f ! -perm -u+x -exec chmod 644 {} +

install -m 644 resources/icon-256.png "$tree/usr/share/icons/hicolor/256x256/apps/ondrel.png"
cat >"$tree/usr/share/applications/ondrel.desktop" <<'EOF'
[Desktop Entry]
Type=Application
Name=Ondrel
GenericName=Guitar feedback
Comment=Real-time guitar feedback emulation
Exec=Ondrel
Icon=ondrel
Terminal=false
Categories=AudioVideo;Audio;Music;
Keywords=guitar;feedback;sustain;effect;
EOF

date="$(date -R -d "@$(git log -1 --format=%ct 2>/dev/null || date +%s)")"
man_date="$(date -d "$date" +%Y-%m-%d)"
cat >"$tree/usr/share/man/man1/Ondrel.1" <<EOF
.TH ONDREL 1 "$man_date" "Ondrel $version" "User Commands"
.SH NAME
Ondrel \- guitar feedback effect, standalone app
.SH SYNOPSIS
.B Ondrel
.SH DESCRIPTION
Plays a clean guitar signal from an audio interface through Ondrel: when a note is held, it
blooms the sustained, pitch-locked tone of a guitar feeding back in front of a loud amp.
It plays through JACK when a JACK server runs, otherwise through ALSA; pick the interface
under Options > Audio/MIDI Settings. The input starts muted, against feedback through a
built-in microphone: untick "Mute audio input" in the banner or the settings to play.
The same effect is installed as a VST3 and an LV2 plug-in for DAWs.
.SH SEE ALSO
.BR ondrel-render (1)
EOF
cat >"$tree/usr/share/man/man1/ondrel-render.1" <<EOF
.TH ONDREL-RENDER 1 "$man_date" "Ondrel $version" "User Commands"
.SH NAME
ondrel-render \- run Ondrel over a WAV file
.SH SYNOPSIS
.B ondrel-render
.I input.wav output.wav
.RI [ options ]
.SH DESCRIPTION
Runs Ondrel's engine over a WAV file and writes a 32-bit float WAV at the same sample rate,
with 2 seconds of tail. Options choose a factory preset or a preset file the player saved
(\fB--preset\fR takes a factory preset's name or index, or a file's path), set parameters in
their own units, set the block size, and write a per-block timeline or a plot.
.B ondrel-render --help
lists every option, preset and parameter range.
.SH SEE ALSO
.BR Ondrel (1)
EOF
gzip -9n "$tree"/usr/share/man/man1/*.1

gzip -9nc CHANGELOG.md >"$doc/changelog.gz"
printf 'ondrel (%s-1) unstable; urgency=medium\n\n  * Ondrel %s, packaged by tools/package.sh.\n\n -- %s  %s\n' \
    "$version" "$version" "$maintainer" "$date" | gzip -9n >"$doc/changelog.Debian.gz"

indent() { sed -e 's/^[[:space:]]*$/./' -e 's/^/ /'; }
{
    cat <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Ondrel
Upstream-Contact: $maintainer
Source: $homepage

Files: *
Copyright: 2026 OSMARA
License: AGPL-3

Files: juce/*
Copyright: 2015-2025 Raw Material Software Ltd
License: AGPL-3
Comment: The JUCE framework $juce_version, compiled into the plug-ins and the app. Its
 licence file follows; where the JUCE tree carries Debian's copyright file, the licences
 of the code bundled with the framework follow it.
 .
EOF
    indent <"$juce_dir/LICENSE.md"
    if [ -f "$juce_dir/debian/copyright" ]; then
        echo " ."
        indent <"$juce_dir/debian/copyright"
    fi
    echo
    echo "License: AGPL-3"
    indent <LICENSE
} >"$doc/copyright"

# Dependencies, from the libraries the binaries link against.
shlibs="$out/shlibs"
mkdir -p "$shlibs/debian"
printf 'Source: ondrel\n\nPackage: ondrel\nArchitecture: any\n' >"$shlibs/debian/control"
depends="$(cd "$shlibs" && dpkg-shlibdeps -O \
    "$tree/usr/bin/Ondrel" "$tree/usr/bin/ondrel-render" \
    "$tree"/usr/lib/vst3/Ondrel.vst3/Contents/*/*.so "$tree"/usr/lib/lv2/Ondrel.lv2/*.so |
    sed -n 's/^shlibs:Depends=//p')"
rm -rf "$shlibs"

(cd "$tree" && find usr -type f -printf '%P\n' | LC_ALL=C sort | sed 's|^|usr/|' |
    xargs md5sum >DEBIAN/md5sums)
chmod 644 "$tree/DEBIAN/md5sums"
cat >"$tree/DEBIAN/control" <<EOF
Package: ondrel
Version: $version-1
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$tree" | cut -f1)
Depends: $depends
Section: sound
Priority: optional
Homepage: $homepage
Description: guitar feedback effect (VST3, LV2 and standalone app)
 Ondrel blooms the sustained, pitch-locked tone of a guitar feeding back in
 front of a loud amp when a note is held, holds it while the note rings, lets
 it die away when the note fades, and drops it when another note is picked.
 Put it on a DAW track before an amp simulator and play a clean DI signal into
 it.
 .
 This package holds the VST3 and LV2 plug-ins, the standalone app (JACK or
 ALSA) and ondrel-render, which runs the effect over a WAV file.
EOF

dpkg-deb --root-owner-group -Zxz --build "$tree" "$out/$name.deb" >/dev/null
tar -C "$tree" --owner=0 --group=0 --numeric-owner --sort=name -czf "$out/$name.tar.gz" usr
echo "$out/$name.deb"
echo "$out/$name.tar.gz"
