#!/usr/bin/env bash
# Installs the Debian packages the build needs; skips what is already there.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config binutils
          libtinyxml2-dev libgtest-dev libgmock-dev libbenchmark-dev
          juce-modules-source libcairo2-dev libfontconfig-dev libx11-dev libxtst-dev fonts-liberation xvfb
          libxcb1-dev                  # the window layer asks the X server about windows over XCB (no global Xlib error handler)
          libasound2-dev libjack-jackd2-dev  # the standalone's audio and MIDI devices: ALSA linked, JACK's headers
          jackd2                       # the JACK dummy server the standalone's end-to-end tests play into
          python3                      # the formant table generator, run by its freshness test
          libsleef-dev                 # vector maths (sin, exp, pow...) that give the same bits at every vector width
          fonts-dejavu-core            # the glyphs "Arial" (Liberation Sans) lacks: stars, arrows, chevrons
          clang libclang-rt-14-dev)  # clang and its libFuzzer runtime for the fuzz targets
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
  # A small build machine (CI sets KV25_FREE_DISK=1) has no room to keep the downloaded packages.
  if [ "${KV25_FREE_DISK:-0}" = 1 ]; then $sudo apt-get clean; fi
fi
