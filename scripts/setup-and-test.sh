#!/usr/bin/env bash
# Installs everything, builds Qel (normal with warnings as errors; AddressSanitizer +
# UndefinedBehaviorSanitizer; ThreadSanitizer; clang with libFuzzer), runs every test, fuzzes
# every parser for a while, and builds, checks and tries out the Debian package. Works from
# any directory, as root or through sudo.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh || exit 1

jobs=$(nproc)
status=0
step() { echo "== $*"; }
fail() { echo "== FAILED: $*"; status=1; }

step "the project stands on its own"
python3 scripts/check-standalone.py || fail "a file refers to a folder outside the project"

step "build (warnings as errors)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_WERROR=ON >/dev/null || exit 1
cmake --build build -j "$jobs" || exit 1
step "tests"
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 600) ||
  fail "tests"

step "Debian package"
bash scripts/package-test.sh build || fail "Debian package"

step "build (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQEL_WERROR=ON -DQEL_SANITIZE=ON \
  -DQEL_GUI=OFF -DQEL_BENCH=OFF >/dev/null || exit 1
cmake --build build-asan -j "$jobs" || exit 1
step "unit tests under sanitizers"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j "$jobs" -L unit --timeout 600) || fail "tests under sanitizers"

step "fuzz targets (30 s each, clang)"
bash scripts/fuzz-all.sh 30 || fail "fuzz targets"

step "ThreadSanitizer: run and qel-cli tests"
bash scripts/tsan-tests.sh || fail "tests under ThreadSanitizer"

((status == 0)) && step "all passed" || step "some steps FAILED"
exit $status
