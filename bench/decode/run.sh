#!/usr/bin/env bash
# Decoding speed, ours through decodeArticle against the usual tools, on the same data:
# yEnc vs python3-sabyenc, uuencode vs sharutils uudecode, MIME base64 vs coreutils base64 -d.
# usage: run.sh BUILD_DIR [MEGABYTES]
set -euo pipefail
build=$(cd "$1" && pwd)
megabytes=${2:-100}
here=$(cd "$(dirname "$0")" && pwd)
data=$build/bench-decode-data
out=$build/bench-decode-out
bin=$build/bench/decode/qel_bench_decode
runs=5
mkdir -p "$out"
/usr/bin/python3 "$here/make-data.py" "$data" "$megabytes"
size=$(stat -c %s "$data/data.bin")

# Best wall time of $runs runs of a command, in MB/s of decoded output.
best_rate() {
  local best=""
  for _ in $(seq "$runs"); do
    rm -f "$out/ref.bin"
    local t0 t1
    t0=$(date +%s%N)
    "$@"
    t1=$(date +%s%N)
    local ns=$((t1 - t0))
    if [[ -z $best || $ns -lt $best ]]; then best=$ns; fi
  done
  cmp -s "$out/ref.bin" "$data/data.bin" || { echo "reference output differs" >&2; exit 1; }
  rm -f "$out/ref.bin"
  awk -v s="$size" -v ns="$best" 'BEGIN { printf "%.1f", s / (ns / 1e9) / 1e6 }'
}

line() {  # name ours refname ref
  awk -v n="$1" -v o="$2" -v rn="$3" -v r="$4" \
    'BEGIN { printf "bench %s: ours %s MB/s, %s %s MB/s, ratio %.2f\n", n, o, rn, r, o / r }'
}

b64_ref() { base64 -d "$data/b64.txt" > "$out/ref.bin"; }

ours=$("$bin" uu "$data" "$out" "$runs")
ref=$(best_rate uudecode -o "$out/ref.bin" "$data/uu.txt")
line decode-uudecode "$ours" uudecode "$ref"

ours=$("$bin" b64 "$data" "$out" "$runs")
ref=$(best_rate b64_ref)
line decode-base64 "$ours" "base64-d" "$ref"

ours=$("$bin" yenc "$data" "$out" "$runs")
ref=$(/usr/bin/python3 "$here/sabyenc_ref.py" "$data" "$out/sabyenc.bin" "$runs")
line decode "$ours" sabyenc "$ref"
