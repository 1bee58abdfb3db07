#!/usr/bin/env bash
# Runs a host test executable on a machine where decoy copies of Ondrel sit in every folder
# a host searches: the home's ~/.lv2 and ~/.vst3, $LV2_PATH and $VST3_PATH, and the system's
# LV2 and VST3 folders (/usr/lib, /usr/local/lib and the multiarch library folder). Each
# decoy carries the build's URI and class identifiers but cannot load (its binary is not a
# shared object), and the LV2 one claims a newer version, which lilv prefers over any other
# copy it finds. A decoy app settings file mutes the app's input. The test executable must
# still pass: it sees only the build tree's bundles.
#   run-among-decoys.sh LV2_BUNDLE VST3_BUNDLE COMMAND [ARGUMENTS...]
# The machine itself is left alone: the system folders get their decoys in a mount
# namespace of this script's own (with a user namespace when not run as root). Exits 77
# (ctest's skip) where no mount namespace can be made.
set -euo pipefail

if [ -z "${ONDREL_DECOYS_INSIDE:-}" ]; then
    export ONDREL_DECOYS_INSIDE=1
    as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        as_root=(--map-root-user)
        export ONDREL_DECOYS_AS_USER=1
    fi
    if ! unshare --mount --propagation private "${as_root[@]}" true 2>/dev/null; then
        echo "run-among-decoys: no mount namespace on this machine; skipped" >&2
        exit 77
    fi
    exec unshare --mount --propagation private "${as_root[@]}" "$0" "$@"
fi

lv2_bundle="$(realpath "$1")"
vst3_bundle="$(realpath "$2")"
shift 2
uri="https://ondrel.osmara.audio/plugins/ondrel"

# Overlay upper folders cannot live on an overlay file system, so the scratch is a tmpfs.
scratch="$(mktemp -d "${TMPDIR:-/tmp}/ondrel-decoys.XXXXXX")"
mount -t tmpfs ondrel-decoys "$scratch"
trap 'umount -l "$scratch" 2>/dev/null; rmdir "$scratch" 2>/dev/null || true' EXIT

# The decoys, made from the build's bundles.
decoys="$scratch/decoys"
mkdir -p "$decoys"
cp -r "$lv2_bundle" "$decoys/Ondrel.lv2"
for so in "$decoys"/Ondrel.lv2/*.so; do echo "decoy: not a shared object" >"$so"; done
sed -i -e 's/lv2:minorVersion [0-9]*/lv2:minorVersion 99/' \
    -e 's/lv2:microVersion [0-9]*/lv2:microVersion 99/' "$decoys/Ondrel.lv2/dsp.ttl"
cp -r "$vst3_bundle" "$decoys/Ondrel.vst3"
for so in "$decoys"/Ondrel.vst3/Contents/*/*.so; do echo "decoy: not a shared object" >"$so"; done
grep -q "lv2:microVersion 99" "$decoys/Ondrel.lv2/dsp.ttl"

plant() { # folder: the decoy of the folder's format in it
    case "$1" in
        *vst3*) cp -r "$decoys/Ondrel.vst3" "$1/" ;;
        *) cp -r "$decoys/Ondrel.lv2" "$1/" ;;
    esac
}

system_folders=(/usr/lib/lv2 /usr/lib/vst3 /usr/local/lib/lv2 /usr/local/lib/vst3)
for multiarch in /usr/lib/*-linux-*; do
    [ -d "$multiarch" ] && system_folders+=("$multiarch/lv2")
done
# The framework's LV2 host reads the lib64 folders instead of the lib ones where they exist.
for lib64 in /usr/lib64/lv2 /usr/local/lib64/lv2; do
    [ -d "$lib64" ] && system_folders+=("$lib64")
done

# The system folders get their decoys in the namespace's view only. As root: an overlay on
# each folder, or on its nearest existing parent where the machine has no such folder (an
# overlay covers the folders below it, so only the outermost ones are mounted). Anyone else
# owns no system folder even in a user namespace: a folder that exists gets a tmpfs with
# the decoy alone, and a missing one, which nothing can be installed in either, is left out.
if [ "${ONDREL_DECOYS_AS_USER:-}" = 1 ]; then
    present=()
    for folder in "${system_folders[@]}"; do
        [ -d "$folder" ] || continue
        mount -t tmpfs ondrel-decoys "$folder"
        present+=("$folder")
    done
    system_folders=("${present[@]}")
else
    bases=()
    for folder in "${system_folders[@]}"; do
        base="$folder"
        while [ ! -d "$base" ]; do base="$(dirname "$base")"; done
        bases+=("$base")
    done
    n=0
    for base in $(printf '%s\n' "${bases[@]}" | sort -u); do
        covered=""
        for other in "${bases[@]}"; do
            case "$base" in "$other"/*) covered=1 ;; esac
        done
        [ -z "$covered" ] || continue
        n=$((n + 1))
        mkdir -p "$scratch/upper-$n" "$scratch/work-$n"
        mount -t overlay "ondrel-decoys-$n" \
            -o "lowerdir=$base,upperdir=$scratch/upper-$n,workdir=$scratch/work-$n" "$base"
    done
fi
for folder in "${system_folders[@]}"; do
    mkdir -p "$folder"
    plant "$folder"
done

# The home and the paths a newcomer's machine has.
home="$scratch/home"
mkdir -p "$home/.lv2" "$home/.vst3" "$home/.config" "$scratch/lv2-path" "$scratch/vst3-path"
plant "$home/.lv2"
plant "$home/.vst3"
plant "$scratch/lv2-path"
plant "$scratch/vst3-path"
cat >"$home/.config/Ondrel.settings" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="ALSA" audioOutputDeviceName="decoy" audioInputDeviceName="decoy"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="1"/>
</PROPERTIES>
EOF
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
export XDG_CACHE_HOME="$home/.cache"
export LV2_PATH="$scratch/lv2-path" VST3_PATH="$scratch/vst3-path"

# The decoys are where hosts look: lilv, on this machine as it now is, picks one of them.
if lv2info "$uri" 2>/dev/null | grep -q "Bundle: *file://$lv2_bundle/"; then
    echo "run-among-decoys: lilv still finds the build's bundle, so the decoys are not in its way" >&2
    exit 1
fi
for folder in "${system_folders[@]}" "$home/.lv2" "$home/.vst3" "$LV2_PATH" "$VST3_PATH"; do
    echo "decoys in $folder: $(ls "$folder" | grep -c '^Ondrel\.')"
done

"$@"
