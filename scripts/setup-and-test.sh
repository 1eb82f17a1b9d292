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
failed=()
fail() {
  echo "== FAILED: $*"
  status=1
  failed+=("$*")
}
# Adds the failing tests of a ctest tree to the list, so the end of the output names them.
failed_tests() {
  local list=$1/Testing/Temporary/LastTestsFailed.log line
  [[ -s $list ]] || return 0
  while IFS= read -r line; do failed+=("  $1: $line"); done <"$list"
}
# Adds the lines of a step's output that name what failed (a fuzz target, a test, a race).
log=$(mktemp)
trap 'rm -f "$log"' EXIT
failed_lines() {
  local line
  while IFS= read -r line; do failed+=("  $line"); done < <(
    grep -E 'FAILED|ThreadSanitizer: |ERROR: ' "$log" | sort -u | head -n 20)
}

step "the project stands on its own"
python3 scripts/check-standalone.py || fail "a file refers to a folder outside the project"

step "build (warnings as errors)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_WERROR=ON >/dev/null || exit 1
cmake --build build -j "$jobs" || exit 1
step "tests"
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 600) ||
  { fail "tests"; failed_tests build; }

step "Debian package"
bash scripts/package-test.sh build || fail "Debian package"

step "build (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQEL_WERROR=ON -DQEL_SANITIZE=ON \
  -DQEL_GUI=OFF -DQEL_BENCH=OFF >/dev/null || exit 1
cmake --build build-asan -j "$jobs" || exit 1
step "unit tests under sanitizers"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j "$jobs" -L unit --timeout 600) ||
  { fail "tests under sanitizers"; failed_tests build-asan; }

step "fuzz targets (30 s each, clang)"
bash scripts/fuzz-all.sh 30 2>&1 | tee "$log"
((PIPESTATUS[0] == 0)) || { fail "fuzz targets"; failed_lines; }

step "ThreadSanitizer: run and qel-cli tests"
bash scripts/tsan-tests.sh 2>&1 | tee "$log"
((PIPESTATUS[0] == 0)) || { fail "tests under ThreadSanitizer"; failed_lines; }

if ((status == 0)); then
  step "all passed"
else
  step "some steps FAILED:"
  printf '   %s\n' "${failed[@]}"
fi
exit $status
