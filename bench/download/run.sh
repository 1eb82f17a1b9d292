#!/usr/bin/env bash
# Downloading 200 MB of yEnc posts (articles of about 714 KB) from a private INN2 server:
# qel-cli over one connection (decoding and writing the files) and over two (one reading
# ahead), against a bare BODY loop (the limit: it only reads each reply to its "." line) and
# against nzbget (one connection, given an NZB of the same articles). Each is timed as a whole
# process, best of $RUNS rounds; MB/s counts the bytes of the BODY replies, the same for all.
# usage: run.sh BUILD_DIR [MEGABYTES]
# env: RUNS (3), BENCH_DOWNLOAD_PORT (11419), BENCH_DOWNLOAD_OUT (output directory; default a
#      tmpfs folder)
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR [MEGABYTES]}" && pwd)
megabytes=${2:-200}
name=download
port=${BENCH_DOWNLOAD_PORT:-11419}
group=alt.binaries.bench
runs=${RUNS:-3}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../common/download-bench.sh"
command -v nzbget >/dev/null || { echo "nzbget missing: apt-get install nzbget" >&2; exit 1; }
bench_start_server

run_loop() { "$loop" "$port" "$data/ids.txt" >"$work/loop.txt"; }
run_loop_write() { "$loop" "$port" "$data/ids.txt" "$out/bodies.txt" >/dev/null; }
run_qel() { run_qel_into qel --server "127.0.0.1:$port" --connections "$1"; }
run_nzbget() {
  run_nzbget_with -o Server1.Host=127.0.0.1 -o "Server1.Port=$port" -o Server1.Connections=1 \
    -o ArticleCache=0
}
fresh() {
  rm -rf "$out/qel" "$out/nzbget" "$out/bodies.txt"
  mkdir -p "$out/qel/files" "$out/nzbget"
}

best_loop="" best_write="" best_qel="" best_qel2="" best_nzbget=""
for _ in $(seq "$runs"); do
  fresh
  ns=$(elapsed run_loop) || { echo "body loop failed" >&2; exit 1; }
  keep_best best_loop "$ns"
  ns=$(elapsed run_loop_write) || { echo "body loop failed" >&2; exit 1; }
  keep_best best_write "$ns"
  ns=$(elapsed run_qel 1) || { echo "qel-cli failed:" >&2; tail -5 "$work/qel.txt" >&2; exit 1; }
  keep_best best_qel "$ns"
  check_files qel
  rm -rf "$out/qel" && mkdir -p "$out/qel/files"
  # Two connections: one reads ahead while the other's article is decoded.
  ns=$(elapsed run_qel 2) || { echo "qel-cli (2 connections) failed:" >&2; tail -5 "$work/qel.txt" >&2; exit 1; }
  keep_best best_qel2 "$ns"
  check_files qel
  ns=$(elapsed run_nzbget) || { echo "nzbget failed:" >&2; tail -5 "$work/nzbget.txt" >&2; exit 1; }
  keep_best best_nzbget "$ns"
  check_files nzbget
done

ours=$(rate "$best_qel") ours2=$(rate "$best_qel2") limit=$(rate "$best_loop")
nzb=$(rate "$best_nzbget") written=$(rate "$best_write")
awk -v a="$articles" -v b="$bytes" -v r="$runs" -v o="$out" \
  'BEGIN { printf "download: %d articles, %.1f MB of BODY replies, best of %d, output in %s\n", a, b / 1e6, r, o }'
awk -v o="$ours" -v l="$limit" -v n="$nzb" -v w="$written" 'BEGIN {
  printf "  body loop %8.1f MB/s\n", l
  printf "  body loop writing the replies to a file %.1f MB/s (%.0f%% of the body loop)\n", w, 100 * w / l
  printf "  qel-cli   %8.1f MB/s  (%.0f%% of the body loop)\n", o, 100 * o / l
  printf "  nzbget    %8.1f MB/s  (qel-cli is %.2fx nzbget)\n", n, o / n }'
awk -v o="$ours" -v l="$limit" \
  'BEGIN { printf "bench download: ours %s MB/s, body-loop %s MB/s, ratio %.2f\n", o, l, o / l }'
awk -v o="$ours2" -v l="$limit" \
  'BEGIN { printf "bench download-2conn: ours %s MB/s, body-loop %s MB/s, ratio %.2f\n", o, l, o / l }'
# What a download has to do at least: receive every reply and write it out.
awk -v o="$ours2" -v w="$written" \
  'BEGIN { printf "bench download-2conn-write: ours %s MB/s, body-loop-writing %s MB/s, ratio %.2f\n", o, w, o / w }'
awk -v o="$ours" -v n="$nzb" \
  'BEGIN { printf "bench download-nzbget: ours %s MB/s, nzbget %s MB/s, ratio %.2f\n", o, n, o / n }'
