#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/, made when missing) and runs every one
# of them on its seed corpus for a while. Nonzero when a target finds a crash, a leak or
# undefined behaviour, or when the build fails.
# usage: fuzz-all.sh [SECONDS]   (default 30 seconds per target)
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
seconds=${1:-30}
build=${QEL_FUZZ_BUILD:-build-fuzz}

if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a \
    >/dev/null 2>&1; then
  bash scripts/install-deps.sh clang libclang-rt-dev || exit 1
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DQEL_FUZZ=ON -DQEL_GUI=OFF -DQEL_BENCH=OFF \
    "${launcher[@]}" >/dev/null || exit 1
fi
# One target per corpus folder; the tests of the tree are not needed here.
targets=()
for corpus in fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" || exit 1

status=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for name in "${targets[@]}"; do
  binary=$(find "$build/fuzz" -type f -executable -name "$name" | head -n 1)
  if [[ -z $binary ]]; then
    echo "== $name: no binary" >&2
    status=1
    continue
  fi
  # New inputs go to a scratch folder so the checked-in corpus stays as it is; crashes are
  # written there too and named in the output. An input that takes 25 s is a hang, reported
  # as such: the time limit of the whole run is only looked at between inputs.
  mkdir -p "$work/$name"
  echo "== $name ($seconds s)"
  if ! (cd "$work" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$top/$binary" -max_total_time="$seconds" -timeout=25 -print_final_stats=0 \
          -artifact_prefix="$top/$build/$name-" "$work/$name" "$top/fuzz/corpus/$name" \
          >"$work/$name.log" 2>&1 < /dev/null); then
    echo "== $name FAILED; its output:" >&2
    tail -n 60 "$work/$name.log" >&2
    status=1
  fi
done
exit $status
