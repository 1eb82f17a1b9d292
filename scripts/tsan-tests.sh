#!/usr/bin/env bash
# Builds Qel with ThreadSanitizer (build-tsan/, GUI and benchmarks off) and runs the tests of
# the run, of the scan, of the analysis, of qel-cli and of qel-cli against the scripted server
# once. Nonzero on a build failure, a failing test or a reported data race.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${QEL_TSAN_BUILD:-build-tsan}

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_TSAN=ON -DQEL_GUI=OFF \
  -DQEL_BENCH=OFF "${launcher[@]}" >/dev/null || exit 1
targets=(qel_run_tests qel_scan_tests qel_analysis_tests qel_cli_tests qel_cli_process_tests
  qel_cli_hostile_tests qel-cli)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" || exit 1

# Each test program is run whole, so tests added to these folders are covered too.
status=0
for test in tests/run/qel_run_tests tests/scan/qel_scan_tests tests/analysis/qel_analysis_tests \
    tests/cli/qel_cli_tests tests/e2e/qel_cli_process_tests \
    tests/e2e/qel_cli_hostile_tests; do
  echo "== $test"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$build/$test" --gtest_brief=1 || status=1
done
exit $status
