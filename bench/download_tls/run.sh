#!/usr/bin/env bash
# The download benchmark over TLS: qel-cli downloading the same yEnc posts from a private INN2
# server over its TLS port (nnrpd -S, certificate of a test CA, verified) and over its plain
# port, in one run, each timed as a whole process, best of $RUNS rounds. MB/s counts the bytes
# of the BODY replies, the same for both. With nzbget installed, nzbget over TLS on the same
# server is a second line.
# usage: run.sh BUILD_DIR [MEGABYTES]
# env: RUNS (3), BENCH_DOWNLOAD_TLS_PORT (11421; the plain port is the one below it),
#      BENCH_DOWNLOAD_OUT (output directory; default a tmpfs folder)
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR [MEGABYTES]}" && pwd)
megabytes=${2:-200}
here=$(cd "$(dirname "$0")" && pwd)
inn2=$here/../../tests/inn2
posts=$here/../download/make-posts.py
cli=$build/src/cli/qel-cli
loop=$build/bench/download/download_body_loop
runs=${RUNS:-3}
tls_port=${BENCH_DOWNLOAD_TLS_PORT:-11421}
port=$((tls_port - 1))
group=alt.binaries.bench
data=$build/bench-download-data
work=/tmp/qel-bench-download-tls
if [[ -z ${BENCH_DOWNLOAD_OUT:-} ]] && [[ -d /dev/shm ]] &&
  (($(df -Pk /dev/shm | awk 'NR == 2 { print $4 }') > 3 * megabytes * 1000)); then
  out=/dev/shm/qel-bench-download-tls
else
  out=${BENCH_DOWNLOAD_OUT:-$work/out}
fi

for tool in "$cli" "$loop"; do
  [[ -x $tool ]] || { echo "missing $tool (build the targets qel-cli and download_body_loop)" >&2; exit 1; }
done

export NNTP_HOME=$work/inn2 NNTP_PORT=$port NNTP_AUTH_PORT=0 NNTP_TLS_PORT=$tls_port
export NNTP_GROUPS=$group
stop_server() {
  bash "$inn2/as-root.sh" bash "$inn2/inn2-down.sh" --wipe >/dev/null 2>&1 || true
  rm -rf "$out"
}
trap stop_server EXIT
stop_server
mkdir -p "$work" "$out"
bash "$inn2/as-root.sh" bash "$inn2/inn2-up.sh" >/dev/null
ca=$work/ca.pem
cp "$NNTP_HOME/tls/ca.pem" "$ca"

/usr/bin/python3 "$posts" "$data" "$group" "$megabytes"
(cd "$data/articles" && python3 "$inn2/post-article.py" -p "$port" -t 120 -- * >/dev/null)
sync
"$loop" "$port" "$data/ids.txt" >"$work/loop.txt"
bytes=$(awk '{ print $1 }' "$work/loop.txt")

# Wall time of a command in nanoseconds; fails when the command fails.
elapsed() {
  local t0 t1 rc=0
  t0=$(date +%s%N)
  "$@" || rc=$?
  t1=$(date +%s%N)
  echo $((t1 - t0))
  return $rc
}

run_qel() {  # name, then the connection options
  local name=$1
  shift
  "$cli" --settings "$out/$name/settings.ini" --group "$group" --types avi --all \
    --target "$out/$name/files" --level 0 --set ZEDE/trim_filelist=0 \
    --reconnect-attempts 1 --reconnect-wait 0 "$@" >"$work/$name.txt" 2>&1
}
run_tls() { run_qel tls --server "localhost:$tls_port" --ca-file "$ca"; }
run_clear() { run_qel clear --server "127.0.0.1:$port"; }
run_nzbget() {
  local m=$out/nzbget
  nzbget -n -o "MainDir=$m" -o "DestDir=$m/dst" -o "InterDir=$m/inter" -o "NzbDir=$m/nzb" \
    -o "QueueDir=$m/queue" -o "TempDir=$m/tmp" -o "ScriptDir=$m/scripts" \
    -o "LockFile=$m/nzbget.lock" -o "LogFile=$m/nzbget.log" -o WebDir= -o ConfigTemplate= \
    -o OutputMode=log -o WriteLog=none -o ControlPassword= \
    -o Server1.Active=yes -o Server1.Host=localhost -o "Server1.Port=$tls_port" \
    -o Server1.Encryption=yes -o CertCheck=yes -o "CertStore=$ca" \
    -o Server1.Connections=1 -o Server1.Level=0 -o Server1.Username= -o Server1.Password= \
    -o ArticleCache=0 -o DirectWrite=yes -o CrcCheck=yes -o ParCheck=manual -o ParRepair=no \
    -o Unpack=no -o HealthCheck=none -o DupeCheck=no -o ContinuePartial=no \
    -o AppendCategoryDir=no "$data/bench.nzb" >"$work/nzbget.txt" 2>&1
}
fresh() {
  rm -rf "$out/tls" "$out/clear" "$out/nzbget"
  mkdir -p "$out/tls/files" "$out/clear/files" "$out/nzbget"
}
have_nzbget=0
command -v nzbget >/dev/null && have_nzbget=1

best_tls="" best_clear="" best_nzbget=""
for _ in $(seq "$runs"); do
  fresh
  ns=$(elapsed run_clear) || { echo "qel-cli failed:" >&2; tail -5 "$work/clear.txt" >&2; exit 1; }
  [[ -z $best_clear || $ns -lt $best_clear ]] && best_clear=$ns
  ns=$(elapsed run_tls) || { echo "qel-cli over TLS failed:" >&2; tail -5 "$work/tls.txt" >&2; exit 1; }
  [[ -z $best_tls || $ns -lt $best_tls ]] && best_tls=$ns
  if ((have_nzbget)); then
    ns=$(elapsed run_nzbget) || { echo "nzbget failed:" >&2; tail -5 "$work/nzbget.txt" >&2; exit 1; }
    [[ -z $best_nzbget || $ns -lt $best_nzbget ]] && best_nzbget=$ns
  fi
done

# Every run must have written every file as posted.
for f in "$data"/files/*; do
  name=$(basename "$f")
  for d in tls clear; do
    cmp -s "$f" "$out/$d/files/$name" || { echo "qel-cli ($d): $name differs" >&2; exit 1; }
  done
  if ((have_nzbget)); then
    got=$(find "$out/nzbget/dst" -name "$name" | head -1)
    cmp -s "$f" "$got" || { echo "nzbget: $name differs" >&2; exit 1; }
  fi
done
grep -q "on port $tls_port with TLS" "$work/tls.txt" || { echo "the TLS run did not use TLS" >&2; exit 1; }

rate() { awk -v b="$bytes" -v ns="$1" 'BEGIN { printf "%.1f", b / (ns / 1e9) / 1e6 }'; }
ours=$(rate "$best_tls") clear=$(rate "$best_clear")
awk -v b="$bytes" -v r="$runs" 'BEGIN { printf "download_tls: %.1f MB of BODY replies, best of %d\n", b / 1e6, r }'
awk -v o="$ours" -v c="$clear" \
  'BEGIN { printf "bench download_tls: ours %s MB/s, clear %s MB/s, ratio %.2f\n", o, c, o / c }'
if ((have_nzbget)); then
  nzb=$(rate "$best_nzbget")
  awk -v o="$ours" -v n="$nzb" \
    'BEGIN { printf "bench download_tls-nzbget: ours %s MB/s, nzbget-tls %s MB/s, ratio %.2f\n", o, n, o / n }'
fi
