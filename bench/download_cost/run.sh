#!/usr/bin/env bash
# What a download costs the computer: the client's CPU seconds (user and system, of the whole
# process) per GB of decoded output, for 1 GB of yEnc posts (articles of about 714 KB) from a
# private INN2 server on loopback. qel-cli over one connection is measured against
#   - the floor: the bare BODY loop receiving the same replies and writing them, undecoded,
#     to a file (what any downloader has to do at least);
#   - nzbget over the same server and articles (one connection, given an NZB of them);
#   - itself over TLS (the server's TLS port, certificate checked).
# The server's own CPU does not count. Wall clock is noise here (the server shares the cores);
# CPU time is not. Best (least CPU) of $RUNS rounds.
# usage: run.sh BUILD_DIR [MEGABYTES]
# env: RUNS (1), BENCH_DOWNLOAD_COST_PORT (11427, TLS; the plain port is the one below it),
#      BENCH_DOWNLOAD_OUT (output directory; default a tmpfs folder),
#      BASELINE_CLI (another qel-cli, measured in the same rounds, clear and over TLS: a change
#      is judged against it under the same load, which moves from one run to the next)
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR [MEGABYTES]}" && pwd)
megabytes=${2:-1000}
name=download-cost
tls_port=${BENCH_DOWNLOAD_COST_PORT:-11427}
port=$((tls_port - 1))
group=alt.binaries.bench
runs=${RUNS:-1}
here=$(cd "$(dirname "$0")" && pwd)
export NNTP_TLS_PORT=$tls_port
source "$here/../common/download-bench.sh"
command -v nzbget >/dev/null || { echo "nzbget missing: apt-get install nzbget" >&2; exit 1; }
bench_start_server
ca=$work/ca.pem
cp "$NNTP_HOME/tls/ca.pem" "$ca"
decoded=$(cat "$data"/files/* | wc -c)

cpu_file=$work/cpu.txt
bench_wrap=(/usr/bin/python3 "$bench_common/cpu-seconds.py" "$cpu_file")
# CPU seconds (user + system) of the command measured last, and its split.
cpu_total() { awk '{ printf "%.3f", $1 + $2 }' "$cpu_file"; }
cpu_split() { awk '{ printf "user %.2f s, system %.2f s, wall %.2f s", $1, $2, $3 }' "$cpu_file"; }

run_floor() { "${bench_wrap[@]}" "$loop" "$port" "$data/ids.txt" "$out/bodies.txt" >/dev/null; }
run_clear() { run_qel_into clear --server "127.0.0.1:$port"; }
run_tls() { run_qel_into tls --server "localhost:$tls_port" --ca-file "$ca"; }
baseline=${BASELINE_CLI:-}
[[ -z $baseline || -x $baseline ]] || { echo "BASELINE_CLI $baseline is not a program" >&2; exit 1; }
# The baseline in mode $1 (clear or tls): its least CPU time is kept in best_base_$1, this
# round's in round_base_$1.
run_baseline() {
  local mode=$1 rc=0
  [[ -n $baseline ]] || return 0
  mkdir -p "$out/$mode/files"
  if [[ $mode == clear ]]; then cli=$baseline run_clear || rc=$?; else cli=$baseline run_tls || rc=$?; fi
  ((rc == 0)) || { echo "baseline qel-cli ($mode) failed:" >&2; tail -5 "$work/$mode.txt" >&2; exit 1; }
  keep_least "best_base_$mode"
  printf -v "round_base_$mode" '%s' "$(cpu_total)"
  check_files "$mode"
  rm -rf "${out:?}/$mode"
}
run_nzbget() {
  run_nzbget_with -o Server1.Host=127.0.0.1 -o "Server1.Port=$port" -o Server1.Connections=1 \
    -o ArticleCache=0
}
fresh() {
  rm -rf "$out/clear" "$out/tls" "$out/nzbget" "$out/bodies.txt"
  mkdir -p "$out/clear/files" "$out/tls/files" "$out/nzbget"
}

# Keeps the smaller of a best CPU time (named by $1) and the last one, with its split.
keep_least() {
  local now
  now=$(cpu_total)
  if [[ -z ${!1} ]] || awk -v a="$now" -v b="${!1}" 'BEGIN { exit !(a < b) }'; then
    printf -v "$1" '%s' "$now"
    printf -v "$1_split" '%s' "$(cpu_split)"
  fi
}

# Once unmeasured: the first gigabyte written to fresh memory costs the kernel (and a virtual
# machine's host) more than any later one, and would weigh on whichever ran first.
run_floor >/dev/null || { echo "body loop failed" >&2; exit 1; }
rm -f "$out/bodies.txt"

best_floor="" best_clear="" best_tls="" best_nzbget="" best_base_clear="" best_base_tls=""
rounds=()
for round in $(seq "$runs"); do
  fresh
  run_floor || { echo "body loop failed" >&2; exit 1; }
  keep_least best_floor
  round_floor=$(cpu_total)
  rm -f "$out/bodies.txt"
  run_clear || { echo "qel-cli failed:" >&2; tail -5 "$work/clear.txt" >&2; exit 1; }
  keep_least best_clear
  round_clear=$(cpu_total)
  check_files clear
  rm -rf "$out/clear"
  run_baseline clear
  run_tls || { echo "qel-cli over TLS failed:" >&2; tail -5 "$work/tls.txt" >&2; exit 1; }
  keep_least best_tls
  round_tls=$(cpu_total)
  check_files tls
  grep -q "on port $tls_port with TLS" "$work/tls.txt" || { echo "the TLS run did not use TLS" >&2; exit 1; }
  rm -rf "$out/tls"
  run_baseline tls
  run_nzbget || { echo "nzbget failed:" >&2; tail -5 "$work/nzbget.txt" >&2; exit 1; }
  keep_least best_nzbget
  round_nzbget=$(cpu_total)
  check_files nzbget
  rm -rf "$out/nzbget"
  rounds+=("$(printf '  round %d: floor %.3f, qel-cli %.3f, over TLS %.3f, nzbget %.3f CPU seconds' \
    "$round" "$round_floor" "$round_clear" "$round_tls" "$round_nzbget")")
  if [[ -n $baseline ]]; then
    rounds[-1]+=$(printf ' (baseline %.3f, over TLS %.3f)' "$round_base_clear" "$round_base_tls")
  fi
done

# CPU seconds per GB (1e9 bytes) of decoded output.
per_gb() { awk -v s="$1" -v d="$decoded" 'BEGIN { printf "%.3f", s / (d / 1e9) }'; }
floor=$(per_gb "$best_floor") clear=$(per_gb "$best_clear") tls=$(per_gb "$best_tls")
nzb=$(per_gb "$best_nzbget")
awk -v a="$articles" -v d="$decoded" -v b="$bytes" -v r="$runs" \
  'BEGIN { printf "download_cost: %d articles, %.1f MB decoded from %.1f MB of BODY replies, CPU seconds per GB of output, least of %d\n", a, d / 1e6, b / 1e6, r }'
((runs > 1)) && printf '%s\n' "${rounds[@]}"
printf '  floor (body loop writing)  %6s s/GB  (%s)\n' "$floor" "$best_floor_split"
printf '  qel-cli                    %6s s/GB  (%s)\n' "$clear" "$best_clear_split"
printf '  qel-cli over TLS           %6s s/GB  (%s)\n' "$tls" "$best_tls_split"
printf '  nzbget                     %6s s/GB  (%s)\n' "$nzb" "$best_nzbget_split"
awk -v o="$clear" -v f="$floor" \
  'BEGIN { printf "bench download_cost: ours %s s/GB, floor %s s/GB, ratio %.2f\n", o, f, o / f }'
awk -v o="$tls" -v c="$clear" \
  'BEGIN { printf "bench download_cost-tls: ours-tls %s s/GB, ours-clear %s s/GB, ratio %.2f\n", o, c, o / c }'
awk -v o="$clear" -v n="$nzb" \
  'BEGIN { printf "bench download_cost-nzbget: ours %s s/GB, nzbget %s s/GB, ratio %.2f\n", o, n, o / n }'
if [[ -n $baseline ]]; then
  base_clear=$(per_gb "$best_base_clear") base_tls=$(per_gb "$best_base_tls")
  printf '  baseline qel-cli           %6s s/GB  (%s)\n' "$base_clear" "$best_base_clear_split"
  printf '  baseline qel-cli over TLS  %6s s/GB  (%s)\n' "$base_tls" "$best_base_tls_split"
  awk -v o="$clear" -v b="$base_clear" -v f="$floor" -v n="$nzb" \
    'BEGIN { printf "bench download_cost-baseline: ours %s s/GB, baseline %s s/GB, ratio %.2f (baseline/floor %.2f, baseline/nzbget %.2f)\n", o, b, o / b, b / f, b / n }'
  awk -v o="$tls" -v b="$base_tls" -v c="$base_clear" \
    'BEGIN { printf "bench download_cost-baseline-tls: ours-tls %s s/GB, baseline-tls %s s/GB, ratio %.2f (baseline tls/clear %.2f)\n", o, b, o / b, b / c }'
fi
