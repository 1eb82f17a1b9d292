#!/usr/bin/env bash
# Unpack speed of a stored (uncompressed) multi-volume zip set, ours through find_archive_sets
# and unpack_set against bsdtar -x of the same volumes. bsdtar takes no list of volumes, so it
# reads them joined on its standard input (the zip reader needs no seeking there), in 1 MiB
# blocks as ours does.
# usage: run.sh BUILD_DIR [MEGABYTES]
set -euo pipefail
build=$(cd "$1" && pwd)
megabytes=${2:-1024}
bin=$build/bench/unpack/qel_bench_unpack
work=$build/bench-unpack
runs=3
command -v bsdtar >/dev/null || { echo "bsdtar is missing" >&2; exit 1; }
command -v zip >/dev/null || { echo "zip is missing" >&2; exit 1; }

# The set: four files of random bytes, stored in 100 MB volumes.
if [[ ! -f $work/made-$megabytes ]]; then
  rm -rf "$work"
  mkdir -p "$work/src/data" "$work/set" "$work/ref"
  per=$((megabytes / 4))
  for i in 1 2 3 4; do
    head -c "${per}M" /dev/urandom > "$work/src/data/part$i.bin"
  done
  (cd "$work/src" && zip -q -0 -r -s 100m "$work/set/bench.zip" data)
  touch "$work/made-$megabytes"
fi
size=$(du -sb "$work/src/data" | cut -f1)
volumes=("$work"/set/bench.z[0-9]* "$work/set/bench.zip")

ours_run() {
  rm -rf "$work/set/data"
  sync
  "$bin" "$work/set"
}
ref_run() {
  rm -rf "$work/ref/data"
  sync
  local t0 t1
  t0=$(date +%s%N)
  (cd "$work/ref" && cat "${volumes[@]}" | bsdtar -b 2048 -xf -)
  t1=$(date +%s%N)
  awk -v ns=$((t1 - t0)) 'BEGIN { printf "%.6f\n", ns / 1e9 }'
}

best_ours="" best_ref=""
for _ in $(seq "$runs"); do
  t=$(ours_run)
  best_ours=$(awk -v a="$t" -v b="$best_ours" 'BEGIN { print (b == "" || a < b) ? a : b }')
  t=$(ref_run)
  best_ref=$(awk -v a="$t" -v b="$best_ref" 'BEGIN { print (b == "" || a < b) ? a : b }')
done
diff -r "$work/src/data" "$work/set/data" >/dev/null || { echo "our output differs" >&2; exit 1; }
diff -r "$work/src/data" "$work/ref/data" >/dev/null || { echo "bsdtar output differs" >&2; exit 1; }
rm -rf "$work/set/data" "$work/ref/data"

awk -v s="$size" -v o="$best_ours" -v r="$best_ref" 'BEGIN {
  printf "bench unpack: ours %.1f MB/s, bsdtar %.1f MB/s, ratio %.2f\n", s / o / 1e6, s / r / 1e6, r / o
}'
