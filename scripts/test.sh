#!/usr/bin/env bash
# Builds everything and runs every test: first the core tests built with the address and
# undefined-behaviour sanitizers, then the whole suite (GUI tests on Qt's offscreen platform).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

cmake -S . -B build-asan -G Ninja -DKELVANE_CORE_ONLY=ON -DKELVANE_SANITIZE=ON \
  -DKELVANE_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j "$jobs"
echo "== core tests, sanitizer build =="
ctest --test-dir build-asan --output-on-failure -j "$jobs"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
echo "== all tests =="
ctest --test-dir build --output-on-failure -j "$jobs"
