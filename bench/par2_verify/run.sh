#!/usr/bin/env bash
# Verifying an intact PAR2 set, ours against md5sum over the same files:
#  - full: our verification with no hashes from the download (reads and hashes every file),
#    as a rate; the goal is at least 0.8 of md5sum's.
#  - after-download: the files written again through the decoder with the run's hook (not
#    timed), then our verification with the hashes taken while they were written, as a time;
#    the goal is at most 0.3 of md5sum's.
# usage: run.sh BUILD_DIR [MEGABYTES]
set -euo pipefail
build=$(cd "$1" && pwd)
megabytes=${2:-1024}
bin=$build/bench/par2_verify/qel_bench_par2_verify
data=$build/bench-par2-verify-data
runs=3
files=8

# The set: $files files decoded from yEnc articles of our own generator, and an index .par2
# made by the par2 program.
if [[ ! -f $data/set.par2 || $(cat "$data/megabytes" 2>/dev/null) != "$megabytes" ]]; then
  rm -rf "$data"
  mkdir -p "$data"
  "$bin" write "$data" "$files" "$megabytes"
  (cd "$data" && par2 c -q -q -s1048576 -c0 -- set.par2 part*.rar)
  echo "$megabytes" > "$data/megabytes"
fi
size=$(cat "$data"/part*.rar | wc -c)
cat "$data"/part*.rar > /dev/null  # the same warm page cache for both

best_time() {  # best wall time in seconds of $runs runs of a command
  local best=""
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" > /dev/null
    t1=$(date +%s%N)
    local ns=$((t1 - t0))
    if [[ -z $best || $ns -lt $best ]]; then best=$ns; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.6f", ns / 1e9 }'
}

known=$("$bin" decoded "$data" set.par2 "$runs")
cat "$data"/part*.rar > /dev/null
ref=$(cd "$data" && best_time md5sum part*.rar)
full=$("$bin" full "$data" set.par2 "$runs")

awk -v s="$size" -v o="$full" -v r="$ref" 'BEGIN {
  printf "bench par2-verify-full: ours %.1f MB/s, md5sum %.1f MB/s, ratio %.2f\n",
         s / o / 1e6, s / r / 1e6, (s / o) / (s / r) }'
awk -v o="$known" -v r="$ref" 'BEGIN {
  printf "bench par2-verify-after-download: ours %.6f s, md5sum %.3f s, ratio %.6f\n",
         o, r, o / r }'
