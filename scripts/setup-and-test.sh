#!/usr/bin/env bash
# Installs everything, builds Qel twice (normal with warnings as errors, and with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh || exit 1

jobs=$(nproc)
status=0

echo "== build (warnings as errors)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_WERROR=ON >/dev/null || exit 1
cmake --build build -j "$jobs" || exit 1
echo "== tests"
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 600) || status=1

echo "== build (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQEL_WERROR=ON -DQEL_SANITIZE=ON \
  -DQEL_GUI=OFF -DQEL_BENCH=OFF >/dev/null || exit 1
cmake --build build-asan -j "$jobs" || exit 1
echo "== unit tests under sanitizers"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j "$jobs" -L unit --timeout 600) || status=1

exit $status
