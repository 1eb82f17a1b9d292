#!/usr/bin/env bash
# Whole `qel-cli --list` scans of 1M and 10M generated headers from a loopback server (empty
# cache, then cached), against a bare loop reading the same XOVER reply; peak RssAnon per header.
# 100M headers (about 33 GB of listing on disk, minutes a round) only on demand:
#   SCAN_SCALE_100M=1 bash bench/scan_scale/run.sh BUILD_DIR    (or SCAN_SCALE_SIZES="...")
# The listings are generated once into BUILD_DIR/bench-scan-scale-data (SCAN_SCALE_DATA).
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
data=${SCAN_SCALE_DATA:-$build/bench-scan-scale-data}
sizes=${SCAN_SCALE_SIZES:-1000000 10000000}
if [[ ${SCAN_SCALE_100M:-0} == 1 ]]; then sizes="$sizes 100000000"; fi
for n in $sizes; do
  rounds=3
  ((n >= 100000000)) && rounds=1
  "$build/bench/scan_scale/scan_scale_bench" "$build/src/cli/qel-cli" "$data" "$n" "$rounds"
done
# Over the simulated wide-area network (60 ms, 10 MB/s a connection), one connection against
# four: SCAN_SCALE_WAN_SIZE (200000) headers.
if [[ ${SCAN_SCALE_WAN:-1} != 0 ]]; then
  SCAN_SCALE_RELAY="$(cd "$(dirname "$0")/.." && pwd)/download_wan/relay.py" \
    "$build/bench/scan_scale/scan_scale_bench" "$build/src/cli/qel-cli" "$data" \
    "${SCAN_SCALE_WAN_SIZE:-200000}"
fi
