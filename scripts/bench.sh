#!/usr/bin/env bash
# Runs the side-by-side benchmarks: all of them, or only those named.
# usage: scripts/bench.sh [NAME...]      (NAME = a folder of bench/)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh python3-sabyenc nzbget
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_GUI=OFF >/dev/null
cmake --build build-bench -j "$(nproc)"
names=("$@")
if ((${#names[@]} == 0)); then
  for d in bench/*/run.sh; do names+=("$(basename "$(dirname "$d")")"); done
fi
for n in "${names[@]}"; do
  [[ -f bench/$n/run.sh ]] || { echo "no benchmark named $n" >&2; exit 1; }
  bash "bench/$n/run.sh" "$top/build-bench"
done
