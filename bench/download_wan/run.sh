#!/usr/bin/env bash
# Downloading yEnc posts from a private INN2 server through a relay that plays a wide-area
# network (bench/download_wan/relay.py: a round-trip delay and a speed cap per connection): qel-cli
# over one connection, qel-cli over 8 and nzbget over 8 (article cache and direct write on), in
# one run, each timed as a whole process. MB/s counts the bytes of the BODY replies.
# usage: run.sh BUILD_DIR [MEGABYTES]
# env: RTT_MS (60), CAP_MB_S (10, per connection), CONNECTIONS (8), RUNS (1),
#      BENCH_WAN_PORT (11423; the relay listens on the port above it), BENCH_DOWNLOAD_OUT
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR [MEGABYTES]}" && pwd)
megabytes=${2:-200}
name=download-wan
port=${BENCH_WAN_PORT:-11423}
relay_port=$((port + 1))
group=alt.binaries.bench
runs=${RUNS:-1}
rtt=${RTT_MS:-60}
cap=${CAP_MB_S:-10}
conns=${CONNECTIONS:-8}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../common/download-bench.sh"
command -v nzbget >/dev/null || { echo "nzbget missing: apt-get install nzbget" >&2; exit 1; }
relay_pid=""
stop_relay() { [[ -n $relay_pid ]] && kill "$relay_pid" 2>/dev/null; }
bench_cleanups+=(stop_relay)
bench_start_server

/usr/bin/python3 -u "$here/relay.py" "$relay_port" "$port" "$rtt" "$cap" >"$work/relay.txt" 2>&1 &
relay_pid=$!
for _ in $(seq 50); do grep -q ready "$work/relay.txt" 2>/dev/null && break; sleep 0.1; done

run_qel() { run_qel_into "qel-$1" --server "127.0.0.1:$relay_port" --connections "$1"; }
run_nzbget() {
  run_nzbget_with -o Server1.Host=127.0.0.1 -o "Server1.Port=$relay_port" \
    -o "Server1.Connections=$conns" -o ArticleCache=500
}
fresh() {
  rm -rf "$out"/qel-* "$out/nzbget"
  mkdir -p "$out/qel-1/files" "$out/qel-$conns/files" "$out/nzbget"
}

best_one="" best_many="" best_nzbget=""
for _ in $(seq "$runs"); do
  fresh
  ns=$(elapsed run_qel 1) || { echo "qel-cli failed:" >&2; tail -5 "$work/qel-1.txt" >&2; exit 1; }
  check_files qel-1
  keep_best best_one "$ns"
  ns=$(elapsed run_qel "$conns") || { echo "qel-cli failed:" >&2; tail -5 "$work/qel-$conns.txt" >&2; exit 1; }
  check_files "qel-$conns"
  keep_best best_many "$ns"
  ns=$(elapsed run_nzbget) || { echo "nzbget failed:" >&2; tail -5 "$work/nzbget.txt" >&2; exit 1; }
  check_files nzbget
  keep_best best_nzbget "$ns"
done

one=$(rate "$best_one") many=$(rate "$best_many") nzb=$(rate "$best_nzbget")
awk -v a="$articles" -v b="$bytes" -v r="$runs" -v t="$rtt" -v c="$cap" \
  'BEGIN { printf "download_wan: %d articles, %.1f MB of BODY replies, round trip %d ms, %s MB/s a connection, best of %d\n", a, b / 1e6, t, c, r }'
awk -v o="$one" -v c="$cap" \
  'BEGIN { printf "bench download_wan-1: ours %s MB/s, cap-1 %.1f MB/s, ratio %.2f\n", o, c, o / c }'
awk -v o="$many" -v c="$cap" -v n="$conns" \
  'BEGIN { printf "bench download_wan-%d: ours %s MB/s, cap-%d %.1f MB/s, ratio %.2f\n", n, o, n, n * c, o / (n * c) }'
awk -v o="$many" -v z="$nzb" -v n="$conns" \
  'BEGIN { printf "bench download_wan-nzbget-%d: ours %s MB/s, nzbget %s MB/s, ratio %.2f\n", n, o, z, o / z }'
