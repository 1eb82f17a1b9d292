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
here=$(cd "$(dirname "$0")" && pwd)
inn2=$here/../../tests/inn2
posts=$here/../download/make-posts.py
cli=$build/src/cli/qel-cli
loop=$build/bench/download/download_body_loop
rtt=${RTT_MS:-60}
cap=${CAP_MB_S:-10}
conns=${CONNECTIONS:-8}
runs=${RUNS:-1}
port=${BENCH_WAN_PORT:-11423}
relay_port=$((port + 1))
group=alt.binaries.bench
data=$build/bench-download-data
work=/tmp/qel-bench-download-wan
if [[ -z ${BENCH_DOWNLOAD_OUT:-} ]] && [[ -d /dev/shm ]] &&
  (($(df -Pk /dev/shm | awk 'NR == 2 { print $4 }') > 3 * megabytes * 1000)); then
  out=/dev/shm/qel-bench-download-wan
else
  out=${BENCH_DOWNLOAD_OUT:-$work/out}
fi

for tool in "$cli" "$loop"; do
  [[ -x $tool ]] || { echo "missing $tool (build the targets qel-cli and download_body_loop)" >&2; exit 1; }
done
command -v nzbget >/dev/null || { echo "nzbget missing: apt-get install nzbget" >&2; exit 1; }

export NNTP_HOME=$work/inn2 NNTP_PORT=$port NNTP_AUTH_PORT=0 NNTP_GROUPS=$group
relay_pid=""
stop_all() {
  [[ -n $relay_pid ]] && kill "$relay_pid" 2>/dev/null || true
  bash "$inn2/as-root.sh" bash "$inn2/inn2-down.sh" --wipe >/dev/null 2>&1 || true
  rm -rf "$out"
}
trap stop_all EXIT
stop_all
mkdir -p "$work" "$out"
bash "$inn2/as-root.sh" bash "$inn2/inn2-up.sh" >/dev/null

/usr/bin/python3 "$posts" "$data" "$group" "$megabytes"
(cd "$data/articles" && python3 "$inn2/post-article.py" -p "$port" -t 120 -- * >/dev/null)
sync
articles=$(wc -l <"$data/ids.txt")
"$loop" "$port" "$data/ids.txt" >"$work/loop.txt"
bytes=$(awk '{ print $1 }' "$work/loop.txt")

/usr/bin/python3 -u "$here/relay.py" "$relay_port" "$port" "$rtt" "$cap" >"$work/relay.txt" 2>&1 &
relay_pid=$!
for _ in $(seq 50); do grep -q ready "$work/relay.txt" 2>/dev/null && break; sleep 0.1; done

elapsed() {
  local t0 t1 rc=0
  t0=$(date +%s%N)
  "$@" || rc=$?
  t1=$(date +%s%N)
  echo $((t1 - t0))
  return $rc
}
run_qel() {
  "$cli" --settings "$out/qel/settings.ini" --server "127.0.0.1:$relay_port" --group "$group" \
    --types avi --all --target "$out/qel/files" --level 0 --set ZEDE/trim_filelist=0 \
    --reconnect-attempts 1 --reconnect-wait 0 --connections "$1" >"$work/qel-$1.txt" 2>&1
}
run_nzbget() {
  local m=$out/nzbget
  nzbget -n -o "MainDir=$m" -o "DestDir=$m/dst" -o "InterDir=$m/inter" -o "NzbDir=$m/nzb" \
    -o "QueueDir=$m/queue" -o "TempDir=$m/tmp" -o "ScriptDir=$m/scripts" \
    -o "LockFile=$m/nzbget.lock" -o "LogFile=$m/nzbget.log" -o WebDir= -o ConfigTemplate= \
    -o OutputMode=log -o WriteLog=none -o ControlPassword= \
    -o Server1.Active=yes -o Server1.Host=127.0.0.1 -o "Server1.Port=$relay_port" \
    -o "Server1.Connections=$conns" -o Server1.Level=0 -o Server1.Username= -o Server1.Password= \
    -o ArticleCache=500 -o DirectWrite=yes -o CrcCheck=yes -o ParCheck=manual -o ParRepair=no \
    -o Unpack=no -o HealthCheck=none -o DupeCheck=no -o ContinuePartial=no \
    -o AppendCategoryDir=no "$data/bench.nzb" >"$work/nzbget.txt" 2>&1
}
fresh() {
  rm -rf "$out/qel" "$out/nzbget"
  mkdir -p "$out/qel/files" "$out/nzbget"
}
check_qel() {
  for f in "$data"/files/*; do
    cmp -s "$f" "$out/qel/files/$(basename "$f")" || { echo "qel-cli: $(basename "$f") differs" >&2; exit 1; }
  done
}

best_one="" best_many="" best_nzbget=""
for _ in $(seq "$runs"); do
  fresh
  ns=$(elapsed run_qel 1) || { echo "qel-cli failed:" >&2; tail -5 "$work/qel-1.txt" >&2; exit 1; }
  check_qel
  [[ -z $best_one || $ns -lt $best_one ]] && best_one=$ns
  fresh
  ns=$(elapsed run_qel "$conns") || { echo "qel-cli failed:" >&2; tail -5 "$work/qel-$conns.txt" >&2; exit 1; }
  check_qel
  [[ -z $best_many || $ns -lt $best_many ]] && best_many=$ns
  ns=$(elapsed run_nzbget) || { echo "nzbget failed:" >&2; tail -5 "$work/nzbget.txt" >&2; exit 1; }
  for f in "$data"/files/*; do
    got=$(find "$out/nzbget/dst" -name "$(basename "$f")" | head -1)
    cmp -s "$f" "$got" || { echo "nzbget: $(basename "$f") differs" >&2; exit 1; }
  done
  [[ -z $best_nzbget || $ns -lt $best_nzbget ]] && best_nzbget=$ns
done

rate() { awk -v b="$bytes" -v ns="$1" 'BEGIN { printf "%.1f", b / (ns / 1e9) / 1e6 }'; }
one=$(rate "$best_one") many=$(rate "$best_many") nzb=$(rate "$best_nzbget")
awk -v a="$articles" -v b="$bytes" -v r="$runs" -v t="$rtt" -v c="$cap" \
  'BEGIN { printf "download_wan: %d articles, %.1f MB of BODY replies, round trip %d ms, %s MB/s a connection, best of %d\n", a, b / 1e6, t, c, r }'
awk -v o="$one" -v c="$cap" \
  'BEGIN { printf "bench download_wan-1: ours %s MB/s, cap-1 %.1f MB/s, ratio %.2f\n", o, c, o / c }'
awk -v o="$many" -v c="$cap" -v n="$conns" \
  'BEGIN { printf "bench download_wan-%d: ours %s MB/s, cap-%d %.1f MB/s, ratio %.2f\n", n, o, n, n * c, o / (n * c) }'
awk -v o="$many" -v z="$nzb" -v n="$conns" \
  'BEGIN { printf "bench download_wan-nzbget-%d: ours %s MB/s, nzbget %s MB/s, ratio %.2f\n", n, o, z, o / z }'
