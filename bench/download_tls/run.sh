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
name=download-tls
tls_port=${BENCH_DOWNLOAD_TLS_PORT:-11421}
port=$((tls_port - 1))
group=alt.binaries.bench
runs=${RUNS:-3}
here=$(cd "$(dirname "$0")" && pwd)
export NNTP_TLS_PORT=$tls_port
source "$here/../common/download-bench.sh"
bench_start_server
ca=$work/ca.pem
cp "$NNTP_HOME/tls/ca.pem" "$ca"

run_tls() { run_qel_into tls --server "localhost:$tls_port" --ca-file "$ca"; }
run_clear() { run_qel_into clear --server "127.0.0.1:$port"; }
run_nzbget() {
  run_nzbget_with -o Server1.Host=localhost -o "Server1.Port=$tls_port" \
    -o Server1.Encryption=yes -o CertCheck=yes -o "CertStore=$ca" -o Server1.Connections=1 \
    -o ArticleCache=0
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
  keep_best best_clear "$ns"
  ns=$(elapsed run_tls) || { echo "qel-cli over TLS failed:" >&2; tail -5 "$work/tls.txt" >&2; exit 1; }
  keep_best best_tls "$ns"
  if ((have_nzbget)); then
    ns=$(elapsed run_nzbget) || { echo "nzbget failed:" >&2; tail -5 "$work/nzbget.txt" >&2; exit 1; }
    keep_best best_nzbget "$ns"
  fi
done

# Every run must have written every file as posted.
check_files tls
check_files clear
((have_nzbget)) && check_files nzbget
grep -q "on port $tls_port with TLS" "$work/tls.txt" || { echo "the TLS run did not use TLS" >&2; exit 1; }

ours=$(rate "$best_tls") clear=$(rate "$best_clear")
awk -v b="$bytes" -v r="$runs" 'BEGIN { printf "download_tls: %.1f MB of BODY replies, best of %d\n", b / 1e6, r }'
awk -v o="$ours" -v c="$clear" \
  'BEGIN { printf "bench download_tls: ours %s MB/s, clear %s MB/s, ratio %.2f\n", o, c, o / c }'
if ((have_nzbget)); then
  nzb=$(rate "$best_nzbget")
  awk -v o="$ours" -v n="$nzb" \
    'BEGIN { printf "bench download_tls-nzbget: ours %s MB/s, nzbget-tls %s MB/s, ratio %.2f\n", o, n, o / n }'
fi
