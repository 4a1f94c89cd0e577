#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the tools and the demo
# need. Idempotent: does nothing when every package is already present.
set -euo pipefail

# Build tools and the test framework.
PACKAGES=(build-essential cmake pkg-config libgtest-dev libgmock-dev)

# Viewer core, LAN session and its test desktop server (OpenSSL's libcrypto
# for the password digests and ciphers).
PACKAGES+=(libssl-dev)

# Media pipeline (dpkg-dev unpacks the opus source, see the end).
PACKAGES+=(libsdl1.2-dev libopus-dev dpkg-dev)
# Media pipeline, video: decoder, GLES2 renderer, SDL window; Mesa's software
# GL and EGL for the renderer's tests, Xvfb for the end-to-end picture, the
# ffmpeg tool for the fixtures and the reference decode.
PACKAGES+=(libavcodec-dev libavutil-dev libswscale-dev libsdl1.2-dev libgles-dev libegl-dev
           libegl-mesa0 libgl1-mesa-dri libx11-dev xvfb xauth ffmpeg libbenchmark-dev)

# Application shell and demo.
PACKAGES+=(libsdl1.2-dev xvfb xauth x11-utils ffmpeg)

# Base runtime (socat: the echo and closing peers of the socket tests;
# iproute2: ip netns for the interface-listing tests).
PACKAGES+=(socat iproute2)

# Secure transport, proxies and HTTP, and their test peers.
PACKAGES+=(libssl-dev openssl microsocks tinyproxy nginx-light socat python3 clang)

# XML and XMPP client, and its test server (prosody, with lua-unbound so it
# starts without complaint; openssl and python3 for its launcher).
PACKAGES+=(libexpat1-dev prosody lua-unbound openssl python3)

# P2P transport and its test peers (coturn and stund: real STUN servers for
# the binding request; python3 runs the scripted STUN and relay servers and
# the UDP impairment proxy).
PACKAGES+=(coturn stun-server python3)

# Jingle sessions, calls and media channels (oRTP and its bctoolbox for the
# RTP sound and video channels).
PACKAGES+=(libortp-dev libbctoolbox-dev)

# Cloud module and its test peers (python3-slixmpp: the desktop server's
# presence; prosody and openssl come with the XMPP client's test server).
PACKAGES+=(python3-slixmpp)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Media pipeline: the CELT layer is built from Debian's opus source.
"$(dirname "$0")/opus_source.sh"
