#!/usr/bin/env bash
# Unpacks Debian's own opus source package into third_party/opus (git-ignored),
# from which CMake builds the CELT layer without the run-time assertions that
# make the packaged libopus abort on some custom frame sizes (48 kHz with
# 256-sample frames among them). Idempotent: returns at once when present.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=$root/third_party/opus
[ -f "$dest/celt/celt_decoder.c" ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# Source entries mirroring the binary ones, unless some already exist.
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  list=/etc/apt/sources.list.d/debian.sources
  if [ -f "$list" ]; then
    sed 's/^Types: deb$/Types: deb-src/' "$list" |
      $SUDO tee /etc/apt/sources.list.d/vexa-deb-src.sources >/dev/null
  else
    grep -hE '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      $SUDO tee /etc/apt/sources.list.d/vexa-deb-src.list >/dev/null
  fi
  $SUDO apt-get update -qq
fi

mkdir -p "$root/third_party"
work=$(mktemp -d "$root/third_party/.opus.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -qq opus >/dev/null 2>&1 ||
  { echo "opus_source: apt-get source opus failed" >&2; exit 1; })
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'opus-*' | head -n1)
[ -n "$src" ] && [ -f "$src/celt/celt_decoder.c" ] ||
  { echo "opus_source: unexpected source layout" >&2; exit 1; }
rm -rf "$dest"
mv "$src" "$dest"
echo "opus_source: unpacked $(basename "$src") into third_party/opus"
