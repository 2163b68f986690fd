#!/usr/bin/env bash
# Builds the modules library and renders a module through the host to render.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target Korvel2PlusModules kv25-render
build/bin/kv25-render --module "BKW Korvel2Plus Legacy FX Gate" \
  --input 0=sine:220:0.5 --input 1=sine:330:0.5 --set 4=0 --output 5 --output 6 \
  --seconds 2 --out render.wav
