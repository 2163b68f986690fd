#!/usr/bin/env bash
# Builds the modules library and renders one voice of the oscillator bank through the host to render.wav:
# oscillator 1, saw at 440 Hz (pitch 0.5), enhanced engine, levels from motion buses 0 and 11.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target Korvel2PlusModules kv25-render
build/bin/kv25-render --module "BKW Korvel2Plus Analog Bank" \
  --input 0=const:0.5 --input 27=const:1 --input 38=const:1 \
  --set 4=1 --set 9=1 --set 25=1 --output 13 --output 14 \
  --seconds 2 --out render.wav
