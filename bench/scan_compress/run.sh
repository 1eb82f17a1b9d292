#!/usr/bin/env bash
# The header scan of a million generated overview lines with and without COMPRESS DEFLATE,
# in the same run: over the simulated wide-area network of bench/download_wan (relay.py: a
# round-trip delay and a speed cap per connection) and straight over loopback; then the
# overview-only forms (XFEATURE COMPRESS GZIP, XZVER) over loopback. Rates are headers a
# second over the whole scan, connection and log-in included; the client's CPU seconds (the
# bench process less its server thread) show what the inflating costs where cores are scarce.
# usage: run.sh BUILD_DIR [ARTICLES]
# env: RTT_MS (60), CAP_MB_S (10, per connection), RUNS (1), BENCH_SCAN_PORT (11433; the relay
#      listens on the port above it), OVERVIEW_FORMS ("gzip xzver"; empty for none)
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR [ARTICLES]}" && pwd)
articles=${2:-1000000}
port=${BENCH_SCAN_PORT:-11433}
relay_port=$((port + 1))
runs=${RUNS:-1}
rtt=${RTT_MS:-60}
cap=${CAP_MB_S:-10}
here=$(cd "$(dirname "$0")" && pwd)
bench=$build/bench/scan_compress/scan_compress_bench
work=$(mktemp -d)
relay_pid=""
cleanup() { [[ -n $relay_pid ]] && kill "$relay_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

/usr/bin/python3 -u "$here/../download_wan/relay.py" "$relay_port" "$port" "$rtt" "$cap" \
  >"$work/relay.txt" 2>&1 &
relay_pid=$!
for _ in $(seq 50); do grep -q ready "$work/relay.txt" 2>/dev/null && break; sleep 0.1; done

read -r wan_plain wan_packed n plain_bytes wire_bytes wan_cpu_plain wan_cpu_packed \
  < <("$bench" "$port" "$relay_port" "$articles" "$runs")
read -r lo_plain lo_packed _ _ _ lo_cpu_plain lo_cpu_packed \
  < <("$bench" "$port" "$port" "$articles" "$runs")

awk -v n="$n" -v p="$plain_bytes" -v w="$wire_bytes" -v t="$rtt" -v c="$cap" -v r="$runs" \
  'BEGIN { printf "scan_compress: %d headers, %.1f MB plain, %.1f MB deflated (%.1f to 1), round trip %d ms, %s MB/s a connection, best of %d\n", n, p / 1e6, w / 1e6, p / w, t, c, r }'
awk -v n="$n" -v a="$wan_packed" -v b="$wan_plain" -v ca="$wan_cpu_packed" -v cb="$wan_cpu_plain" \
  'BEGIN { printf "bench scan_compress_wan: ours %.0f headers/s, uncompressed %.0f headers/s, ratio %.2f (client CPU %.2f s against %.2f s)\n", n / a, n / b, b / a, ca, cb }'
awk -v n="$n" -v a="$lo_packed" -v b="$lo_plain" -v ca="$lo_cpu_packed" -v cb="$lo_cpu_plain" \
  'BEGIN { printf "bench scan_compress_loopback: ours %.0f headers/s, uncompressed %.0f headers/s, ratio %.2f (client CPU %.2f s against %.2f s)\n", n / a, n / b, b / a, ca, cb }'
for form in ${OVERVIEW_FORMS-gzip xzver}; do
  read -r f_plain f_packed _ _ f_wire _ _ < <("$bench" "$port" "$port" "$articles" "$runs" "$form")
  awk -v n="$n" -v a="$f_packed" -v b="$f_plain" -v f="$form" -v w="$f_wire" \
    'BEGIN { printf "bench scan_compress_loopback_%s: ours %.0f headers/s, uncompressed %.0f headers/s, ratio %.2f (%.1f MB on the wire)\n", f, n / a, n / b, b / a, w / 1e6 }'
done
