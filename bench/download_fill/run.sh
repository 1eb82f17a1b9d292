#!/usr/bin/env bash
# Fill servers over the simulated wide-area network (bench/download_wan/relay.py): qel-cli
# downloading the bench posts from a chosen server that lacks 5% of the articles (its relay
# turns their requests into requests for articles no server holds) with a fill server at the
# same delay and speed, against the same download from a chosen server that has them all. One
# run, each timed as a whole process; MB/s counts the bytes of the BODY replies.
# usage: run.sh BUILD_DIR [MEGABYTES]
# env: RTT_MS (60), CAP_MB_S (10, per connection), CONNECTIONS (1), MISSING_PERCENT (5),
#      RUNS (1), BENCH_FILL_PORT (11453; the relays listen on the three ports above it)
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR [MEGABYTES]}" && pwd)
megabytes=${2:-200}
name=download-fill
port=${BENCH_FILL_PORT:-11453}
group=alt.binaries.bench
runs=${RUNS:-1}
rtt=${RTT_MS:-60}
cap=${CAP_MB_S:-10}
conns=${CONNECTIONS:-1}
percent=${MISSING_PERCENT:-5}
here=$(cd "$(dirname "$0")" && pwd)
relay=$here/../download_wan/relay.py
source "$here/../common/download-bench.sh"
relay_pids=()
stop_relays() { for p in "${relay_pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
bench_cleanups+=(stop_relays)
bench_start_server

# Every 100 / percent-th article (spread over the files) is missing on the chosen server.
awk -v p="$percent" 'p > 0 && NR % int(100 / p) == 0' "$data/ids.txt" >"$work/missing.txt"
missing=$(wc -l <"$work/missing.txt")
start_relay() {
  /usr/bin/python3 -u "$relay" "$1" "$port" "$rtt" "$cap" ${2:+"$2"} >"$work/relay-$1.txt" 2>&1 &
  relay_pids+=($!)
  for _ in $(seq 50); do grep -q ready "$work/relay-$1.txt" 2>/dev/null && break; sleep 0.1; done
}
whole=$((port + 1)) lacking=$((port + 2)) fill=$((port + 3))
start_relay "$whole"
start_relay "$lacking" "$work/missing.txt"
start_relay "$fill"

fresh() {
  rm -rf "$out"/qel-*
  mkdir -p "$out/qel-whole/files" "$out/qel-fill/files"
}
best_whole="" best_fill=""
for _ in $(seq "$runs"); do
  fresh
  # Plain connections: the lacking relay rewrites commands, which it cannot do in a compressed
  # stream.
  ns=$(elapsed run_qel_into qel-whole --server "127.0.0.1:$whole" --connections "$conns" \
    --no-compress) ||
    { echo "qel-cli failed:" >&2; tail -5 "$work/qel-whole.txt" >&2; exit 1; }
  check_files qel-whole
  keep_best best_whole "$ns"
  ns=$(elapsed run_qel_into qel-fill --server "127.0.0.1:$lacking" --connections "$conns" \
    --no-compress --fill-server "127.0.0.1:$fill" --fill-connections "$conns") ||
    { echo "qel-cli failed:" >&2; tail -5 "$work/qel-fill.txt" >&2; exit 1; }
  check_files qel-fill
  keep_best best_fill "$ns"
done
grep -h "Articles from" "$work/qel-fill.txt" || true

a=$(rate "$best_whole") b=$(rate "$best_fill")
awk -v n="$articles" -v m="$missing" -v t="$rtt" -v c="$cap" -v k="$conns" -v r="$runs" \
  'BEGIN { printf "download_fill: %d articles, %d missing on the chosen server, round trip %d ms, %s MB/s a connection, %d connections, best of %d\n", n, m, t, c, k, r }'
awk -v a="$a" -v b="$b" -v k="$conns" \
  'BEGIN { printf "bench download_fill-%d: with fill %s MB/s, all present %s MB/s, ratio %.2f\n", k, b, a, b / a }'
