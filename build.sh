#!/usr/bin/env bash
# Installs everything the suite needs on a Debian 12 machine and builds every plug-in.
# Re-running is cheap: packages, sources and the validator are kept in the cache.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# The cache (and ccache's) live in the home folder; a bare environment may not name it.
export HOME="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
cache="${VELMORA_CACHE:-$HOME/.cache/velmora}"
build="${VELMORA_BUILD_DIR:-$here/build}"
jobs="$(nproc)"

die() { echo "build.sh: $*" >&2; exit 1; }

# ---------------------------------------------------------------------------
# Debian packages (bookworm)
packages=(
  build-essential cmake ninja-build pkg-config ccache dpkg-dev patch xz-utils
  libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxcomposite-dev
  libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
  libpng-dev libjpeg-dev zlib1g-dev libflac-dev libvorbis-dev libogg-dev
  libebur128-dev librubberband-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "build.sh: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q || die "apt-get update failed"
  apt-get install -y -q --no-install-recommends "${missing[@]}" || die "could not install: ${missing[*]}"
fi

# ---------------------------------------------------------------------------
# Source packages (trixie's JUCE and VST3 SDK, bookworm's libebur128) through a private apt
# configuration; the system's own sources are left alone.
aptdir="$cache/apt"
mkdir -p "$aptdir/lists/partial" "$aptdir/cache/archives/partial" "$cache/downloads"
{
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main"
} > "$aptdir/sources.list.new"
if ! cmp -s "$aptdir/sources.list.new" "$aptdir/sources.list"; then
  mv "$aptdir/sources.list.new" "$aptdir/sources.list"
  rm -rf "$aptdir/lists"; mkdir -p "$aptdir/lists/partial"
else
  rm -f "$aptdir/sources.list.new"
fi
apt_opts=(-o "Dir::Etc::SourceList=$aptdir/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
          -o "Dir::State::Lists=$aptdir/lists" -o "Dir::Cache=$aptdir/cache" -o "APT::Sandbox::User=root")
lists_fresh() { [ -n "$(find "$aptdir/lists" -maxdepth 1 -name '*Sources*' -print -quit 2>/dev/null)" ]; }

# fetch_source PACKAGE/SUITE REQUIRED_REGEX: downloads the files of a source package into the
# download folder; fails when a file matching REQUIRED_REGEX cannot be had.
fetch_source() {
  local pkg="$1" required="$2" uris line uri file size hash
  lists_fresh || apt-get "${apt_opts[@]}" update -q >/dev/null || die "could not read the trixie source index"
  uris="$(apt-get "${apt_opts[@]}" source --print-uris "$pkg" 2>/dev/null | grep "^'")" \
    || die "source package $pkg not found in trixie"
  while read -r line; do
    uri="$(echo "$line" | awk '{print $1}' | tr -d "'")"
    file="$(echo "$line" | awk '{print $2}')"
    hash="$(echo "$line" | awk '{print $4}')"
    [ -s "$cache/downloads/$file" ] && continue
    if /usr/lib/apt/apt-helper "${apt_opts[@]}" download-file "$uri" "$cache/downloads/$file" "$hash" >/dev/null 2>&1; then
      echo "build.sh: downloaded $file"
    elif [[ "$file" =~ $required ]]; then
      die "could not download $file ($uri), which the build needs"
    else
      echo "build.sh: $file is not available; continuing without it"
    fi
  done <<< "$uris"
}

juce_dir="$cache/juce-8.0.6"
patch_stamp="$(cat "$here"/cmake/patches/juce-*.patch | sha256sum | cut -c1-16)"
if [ ! -f "$juce_dir/.ready-$patch_stamp" ]; then
  fetch_source juce/trixie '\.(dsc|debian\.tar\.xz|orig\.tar\.xz)$'
  dsc="$(ls "$cache"/downloads/juce_8.0.6*.dsc 2>/dev/null | head -n1)"
  [ -n "$dsc" ] || die "trixie no longer offers JUCE 8.0.6 (no juce_8.0.6*.dsc downloaded)"
  # Unpack and patch beside the old tree, then swap, so an interrupted run leaves no half tree.
  rm -rf "$juce_dir.new"
  dpkg-source --no-check -x "$dsc" "$juce_dir.new" >/dev/null || die "dpkg-source could not unpack $dsc"
  for p in "$here"/cmake/patches/juce-*.patch; do
    patch -d "$juce_dir.new" -p1 --forward --quiet < "$p" || die "patch $(basename "$p") does not apply to JUCE"
  done
  touch "$juce_dir.new/.ready-$patch_stamp"
  rm -rf "$juce_dir"
  mv "$juce_dir.new" "$juce_dir"
fi

sdk_dir="$cache/vst3sdk"
validator="$cache/validator/bin/Release/validator"
if [ ! -x "$validator" ]; then
  fetch_source vst3sdk/trixie '\.orig(-[a-z0-9-]+)?\.tar\.gz$'
  rm -rf "$sdk_dir" "$cache/validator"
  mkdir -p "$sdk_dir"
  for t in "$cache"/downloads/vst3sdk_*.orig*.tar.gz; do
    comp="$(basename "$t" | sed -n 's/.*\.orig-\(.*\)\.tar\.gz/\1/p')"
    case "$comp" in
      "") dest="$sdk_dir" ;;
      public-sdk) dest="$sdk_dir/public.sdk" ;;
      *) dest="$sdk_dir/$comp" ;;
    esac
    mkdir -p "$dest"
    tar -xzf "$t" -C "$dest" --strip-components=1 || die "could not unpack $t"
  done
  [ -f "$sdk_dir/public.sdk/samples/vst-hosting/validator/CMakeLists.txt" ] || die "the vst3sdk sources lack the validator"
  cmake -S "$sdk_dir" -B "$cache/validator" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DSMTG_ENABLE_VST3_PLUGIN_EXAMPLES=OFF -DSMTG_ENABLE_VST3_HOSTING_EXAMPLES=OFF \
    -DSMTG_ENABLE_VSTGUI_SUPPORT=OFF -DSMTG_RUN_VST_VALIDATOR=OFF -DSMTG_CREATE_PLUGIN_LINK=OFF >/dev/null \
    || die "could not configure the VST3 SDK"
  cmake --build "$cache/validator" --target validator -j "$jobs" >/dev/null || die "could not build the VST3 validator"
  found="$(find "$cache/validator" -type f -name validator -perm -u+x | head -n1)"
  [ -n "$found" ] || die "the validator binary was not produced"
  mkdir -p "$(dirname "$validator")"; [ "$found" = "$validator" ] || cp "$found" "$validator"
fi

# libebur128's sources: the meters need the library's internal state, which the packaged
# shared library hides, so the build compiles it as a static library of its own.
ebur_dir="$cache/libebur128"
if [ ! -f "$ebur_dir/ebur128/ebur128.c" ]; then
  fetch_source libebur128/bookworm '\.orig\.tar\.gz$'
  orig="$(ls "$cache"/downloads/libebur128_*.orig.tar.gz 2>/dev/null | head -n1)"
  [ -n "$orig" ] || die "libebur128's sources were not downloaded"
  rm -rf "$ebur_dir"; mkdir -p "$ebur_dir"
  tar -xzf "$orig" -C "$ebur_dir" --strip-components=1 || die "could not unpack $orig"
  [ -f "$ebur_dir/ebur128/ebur128.c" ] || die "$orig does not hold ebur128/ebur128.c"
fi

# ---------------------------------------------------------------------------
# The suite
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
  -DVELMORA_JUCE_DIR="$juce_dir" -DVELMORA_VALIDATOR="$validator" -DVELMORA_EBUR128_DIR="$ebur_dir" >/dev/null || die "configure failed"
cmake --build "$build" -j "$jobs" || die "build failed"
echo "build.sh: plug-ins are in $build/VST3"
