#!/usr/bin/env bash
# Finds a JUCE 8 tree for the build and prints its path on the last line of stdout.
# Order: ONDREL_JUCE_DIR / JUCE_DIR, the tree the build was configured with
# (ONDREL_JUCE_CONFIGURED, from cmake/FindJuce.cmake), the project's cache
# (third_party/juce), else Debian's trixie source package fetched through a private apt
# configuration.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="$root/third_party"
dest="$cache/juce"

say() { printf 'fetch-juce: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

is_juce8() {
    local f="$1/modules/juce_core/system/juce_StandardHeader.h"
    [ -f "$1/CMakeLists.txt" ] && [ -f "$f" ] && grep -Eq '#define +JUCE_MAJOR_VERSION +8' "$f"
}

for named in "${ONDREL_JUCE_DIR:-}" "${JUCE_DIR:-}"; do
    if [ -n "$named" ]; then
        is_juce8 "$named" || die "'$named' is not a JUCE 8 source tree"
        say "using the JUCE tree named by the environment: $named"
        echo "$named"
        exit 0
    fi
done

configured="${ONDREL_JUCE_CONFIGURED:-}"
if [ -n "$configured" ] && is_juce8 "$configured"; then
    say "using the JUCE tree the build was configured with: $configured"
    echo "$configured"
    exit 0
fi

if is_juce8 "$dest"; then
    say "using the cached JUCE tree: $dest"
    echo "$dest"
    exit 0
fi

command -v apt-get >/dev/null || die "no JUCE tree given and apt-get is unavailable; set JUCE_DIR"
command -v dpkg-source >/dev/null || die "dpkg-source is missing (install dpkg-dev)"

# The mirror the system's own apt sources already use.
mirror=""
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    mirror=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i ~ /debian\/?$/) { print $i; exit } }' "$f")
    [ -n "$mirror" ] && break
done
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
    mirror=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^https?:.*debian\/?$/) { print $i; exit } }' /etc/apt/sources.list)
fi
[ -n "$mirror" ] || mirror="http://deb.debian.org/debian"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[ -f "$keyring" ] || die "$keyring is missing (install debian-archive-keyring)"

work="$cache/apt"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
touch "$work/status"
echo "deb-src [signed-by=$keyring] $mirror trixie main" > "$work/sources.list"
apt_opts=(
    -o "Dir::Etc::SourceList=$work/sources.list"
    -o "Dir::Etc::SourceParts=/nonexistent"
    -o "Dir::State::Lists=$work/lists"
    -o "Dir::State::Status=$work/status"
    -o "Dir::Cache=$work/cache"
    -o "APT::Sandbox::User=root"
)
say "fetching Debian's trixie source package 'juce' from $mirror"
apt-get "${apt_opts[@]}" update >&2 || die "apt-get update of the private trixie source list failed"
rm -rf "$work/src" && mkdir -p "$work/src"
(cd "$work/src" && apt-get "${apt_opts[@]}" source --download-only juce/trixie >&2) \
    || die "could not download the juce source package"
dsc=$(ls "$work/src"/juce_*.dsc 2>/dev/null | head -n 1)
[ -n "$dsc" ] || die "no .dsc was downloaded"
# apt has already checked every file against the signed archive index; the
# uploader's own .dsc signature needs keyrings this machine does not carry.
say "unpacking $dsc with Debian's patches"
rm -rf "$dest.tmp"
(cd "$work/src" && dpkg-source --no-check -x "$dsc" "$dest.tmp" >&2) || die "dpkg-source failed"
is_juce8 "$dest.tmp" || die "the unpacked tree is not JUCE 8"
rm -rf "$dest" && mv "$dest.tmp" "$dest"
rm -rf "$work/src" "$cache"/juce_*.orig.tar.*
say "JUCE ready at $dest"
echo "$dest"
