#!/usr/bin/env bash
# Fails unless the package holds exactly what the README's package section lists (each
# plug-in bundle as one entry), and the tarball holds the same files as the package.
#   check-contents.sh README.md PACKAGE   (PACKAGE: the path without .deb or .tar.gz)
set -euo pipefail
readme="$1"
package="$2"

# The code block after the line "The package installs:".
listed="$(awk '/^The package installs:/ { section = 1; next }
               section && /^```/ { if (inside) exit; inside = 1; next }
               section && inside' "$readme" | LC_ALL=C sort)"
[ -n "$listed" ] || { echo "no list after 'The package installs:' in $readme" >&2; exit 1; }

files_of_deb() { dpkg-deb -c "$package.deb" | awk '{ print $6 }' | sed 's|^\./|/|' | grep -v '/$'; }
held="$(files_of_deb | sed -E 's#^(.*\.(vst3|lv2))/.*#\1/#' | LC_ALL=C sort -u)"
if [ "$listed" != "$held" ]; then
    echo "the README lists (<) and the package holds (>):" >&2
    diff <(echo "$listed") <(echo "$held") >&2 || true
    exit 1
fi

tarball="$(tar -tzf "$package.tar.gz" | grep -v '/$' | sed 's|^|/|' | LC_ALL=C sort)"
if [ "$tarball" != "$(files_of_deb | LC_ALL=C sort)" ]; then
    echo "the tarball (<) and the package (>) differ:" >&2
    diff <(echo "$tarball") <(files_of_deb | LC_ALL=C sort) >&2 || true
    exit 1
fi
echo "the package holds the $(echo "$held" | wc -l) entries the README lists"
