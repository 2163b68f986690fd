#!/usr/bin/env bash
# Builds everything twice (normal, and with AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure
# KV25_FREE_DISK=1 (CI sets it: its disk is small) drops each build once its tests have passed.
free_disk() { if [ "${KV25_FREE_DISK:-0}" = 1 ]; then rm -rf "$1"; fi; }
free_disk build

# -O1, as the sanitizers' makers advise: a fraction of -O0's code size and time, every check kept.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV25_SANITIZE=ON -DKV25_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_DEBUG=-O1 -DCMAKE_C_FLAGS_DEBUG=-O1
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure
free_disk build-asan

# The fuzz targets: clang, the preset code built with coverage instrumentation, 60 s each from a fresh corpus
# (the factory bank's files and the files that once broke the round trip).
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV25_SANITIZE=ON \
  -DKV25_BUILD_FUZZERS=ON -DKV25_BUILD_BENCH=OFF
cmake --build build-fuzz -j "$jobs" --target preset_reader_fuzzer preset_fuzz_corpus
for target in preset_reader; do
  rm -rf "build-fuzz/corpus/$target"
  "build-fuzz/bin/preset_fuzz_corpus" "build-fuzz/corpus/$target"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/bin/${target}_fuzzer" -max_total_time=60 -print_final_stats=1 -artifact_prefix=build-fuzz/ \
    -dict=tests/presets/fuzz/preset.dict "build-fuzz/corpus/$target"
done
