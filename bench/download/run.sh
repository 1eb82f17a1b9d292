#!/usr/bin/env bash
# Downloading 200 MB of yEnc posts (articles of about 714 KB) from a private INN2 server over
# one connection (and qel-cli over two, one reading ahead): qel-cli (decoding and writing the files) against a bare BODY loop (the limit:
# it only reads each reply to its "." line) and against nzbget (one connection, given an NZB
# of the same articles). Each is timed as a whole process, best of $RUNS rounds; MB/s counts the
# bytes of the BODY replies, the same for all three.
# usage: run.sh BUILD_DIR [MEGABYTES]
# env: RUNS (3), BENCH_DOWNLOAD_PORT (11419), BENCH_DOWNLOAD_OUT (output directory; default a
#      tmpfs folder, so the disk's writeback does not take part in the comparison)
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR [MEGABYTES]}" && pwd)
megabytes=${2:-200}
here=$(cd "$(dirname "$0")" && pwd)
inn2=$here/../../tests/inn2
cli=$build/src/cli/qel-cli
loop=$build/bench/download/download_body_loop
runs=${RUNS:-3}
port=${BENCH_DOWNLOAD_PORT:-11419}
group=alt.binaries.bench
data=$build/bench-download-data
work=/tmp/qel-bench-download
if [[ -z ${BENCH_DOWNLOAD_OUT:-} ]] && [[ -d /dev/shm ]] &&
  (($(df -Pk /dev/shm | awk 'NR == 2 { print $4 }') > 3 * megabytes * 1000)); then
  out=/dev/shm/qel-bench-download
else
  out=${BENCH_DOWNLOAD_OUT:-$work/out}
fi

for tool in "$cli" "$loop"; do
  [[ -x $tool ]] || { echo "missing $tool (build the targets qel-cli and download_body_loop)" >&2; exit 1; }
done
command -v nzbget >/dev/null || { echo "nzbget missing: apt-get install nzbget" >&2; exit 1; }

export NNTP_HOME=$work/inn2 NNTP_PORT=$port NNTP_AUTH_PORT=0 NNTP_GROUPS=$group
stop_server() {
  bash "$inn2/as-root.sh" bash "$inn2/inn2-down.sh" --wipe >/dev/null 2>&1 || true
  rm -rf "$out"
}
trap stop_server EXIT
stop_server
mkdir -p "$work" "$out"
bash "$inn2/as-root.sh" bash "$inn2/inn2-up.sh" >/dev/null

/usr/bin/python3 "$here/make-posts.py" "$data" "$group" "$megabytes"
(cd "$data/articles" && python3 "$inn2/post-article.py" -p "$port" -t 120 -- * >/dev/null)
sync
articles=$(wc -l <"$data/ids.txt")

# Wall time of a command in nanoseconds; fails when the command fails.
elapsed() {
  local t0 t1 rc=0
  t0=$(date +%s%N)
  "$@" || rc=$?
  t1=$(date +%s%N)
  echo $((t1 - t0))
  return $rc
}

run_loop() { "$loop" "$port" "$data/ids.txt" >"$work/loop.txt"; }
run_loop_write() { "$loop" "$port" "$data/ids.txt" "$out/bodies.txt" >/dev/null; }
run_qel() {
  "$cli" --settings "$out/qel/settings.ini" --server "127.0.0.1:$port" --group "$group" \
    --types avi --all --target "$out/qel/files" --level 0 --set ZEDE/trim_filelist=0 \
    --reconnect-attempts 1 --reconnect-wait 0 --connections "${1:-1}" >"$work/qel.txt" 2>&1
}
# The same over two connections: one reads ahead while the other's article is decoded.
run_qel2() { run_qel 2; }
run_nzbget() {
  local m=$out/nzbget
  nzbget -n -o "MainDir=$m" -o "DestDir=$m/dst" -o "InterDir=$m/inter" -o "NzbDir=$m/nzb" \
    -o "QueueDir=$m/queue" -o "TempDir=$m/tmp" -o "ScriptDir=$m/scripts" \
    -o "LockFile=$m/nzbget.lock" -o "LogFile=$m/nzbget.log" -o WebDir= -o ConfigTemplate= \
    -o OutputMode=log -o WriteLog=none -o ControlPassword= \
    -o Server1.Active=yes -o Server1.Host=127.0.0.1 -o "Server1.Port=$port" \
    -o Server1.Connections=1 -o Server1.Level=0 -o Server1.Username= -o Server1.Password= \
    -o ArticleCache=0 -o DirectWrite=yes -o CrcCheck=yes -o ParCheck=manual -o ParRepair=no \
    -o Unpack=no -o HealthCheck=none -o DupeCheck=no -o ContinuePartial=no \
    -o AppendCategoryDir=no "$data/bench.nzb" >"$work/nzbget.txt" 2>&1
}
fresh() {
  rm -rf "$out/qel" "$out/nzbget" "$out/bodies.txt"
  mkdir -p "$out/qel/files" "$out/nzbget"
}

best_loop="" best_write="" best_qel="" best_qel2="" best_nzbget=""
for _ in $(seq "$runs"); do
  fresh
  ns=$(elapsed run_loop) || { echo "body loop failed" >&2; exit 1; }
  [[ -z $best_loop || $ns -lt $best_loop ]] && best_loop=$ns
  ns=$(elapsed run_loop_write) || { echo "body loop failed" >&2; exit 1; }
  [[ -z $best_write || $ns -lt $best_write ]] && best_write=$ns
  ns=$(elapsed run_qel) || { echo "qel-cli failed:" >&2; tail -5 "$work/qel.txt" >&2; exit 1; }
  [[ -z $best_qel || $ns -lt $best_qel ]] && best_qel=$ns
  for f in "$data"/files/*; do
    cmp -s "$f" "$out/qel/files/$(basename "$f")" || { echo "qel-cli: $(basename "$f") differs" >&2; exit 1; }
  done
  rm -rf "$out/qel" && mkdir -p "$out/qel/files"
  ns=$(elapsed run_qel2) || { echo "qel-cli (2 connections) failed:" >&2; tail -5 "$work/qel.txt" >&2; exit 1; }
  [[ -z $best_qel2 || $ns -lt $best_qel2 ]] && best_qel2=$ns
  ns=$(elapsed run_nzbget) || { echo "nzbget failed:" >&2; tail -5 "$work/nzbget.txt" >&2; exit 1; }
  [[ -z $best_nzbget || $ns -lt $best_nzbget ]] && best_nzbget=$ns
done

# Both downloaders must have written every file as posted.
for f in "$data"/files/*; do
  name=$(basename "$f")
  cmp -s "$f" "$out/qel/files/$name" || { echo "qel-cli: $name differs" >&2; exit 1; }
  got=$(find "$out/nzbget/dst" -name "$name" | head -1)
  cmp -s "$f" "$got" || { echo "nzbget: $name differs" >&2; exit 1; }
done

bytes=$(awk '{ print $1 }' "$work/loop.txt")
rate() { awk -v b="$bytes" -v ns="$1" 'BEGIN { printf "%.1f", b / (ns / 1e9) / 1e6 }'; }
ours2=$(rate "$best_qel2")
ours=$(rate "$best_qel") limit=$(rate "$best_loop") nzb=$(rate "$best_nzbget")
written=$(rate "$best_write")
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
awk -v o="$ours" -v n="$nzb" \
  'BEGIN { printf "bench download-nzbget: ours %s MB/s, nzbget %s MB/s, ratio %.2f\n", o, n, o / n }'
