#!/usr/bin/env bash
# Builds the modules library and the hosted instrument, and renders factory preset 1 playing a held C major
# chord for two seconds plus two seconds of release to render.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target Korvel2PlusModules kv25-render-preset
build/bin/kv25-render-preset --preset 1 --notes 60,64,67 --hold 2 --tail 2 --out render.wav
echo "Rendered to $(pwd)/render.wav"
