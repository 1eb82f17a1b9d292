# Steps the download benchmarks share: a private INN2 server holding the bench posts, an
# output folder on tmpfs, whole-process timing and nzbget. Sourced by bench/download*/run.sh
# after they set: build, megabytes, name (work folder), port, group; TLS_PORT in the
# environment adds the server's TLS port.
bench_common=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
inn2=$bench_common/../../tests/inn2
cli=$build/src/cli/qel-cli
loop=$build/bench/download/download_body_loop
# One set of posts per size, so benches of different sizes do not make theirs over and over.
data=$build/bench-download-data-$megabytes
work=/tmp/qel-bench-$name
# tmpfs when it has room, so the disk's writeback does not take part in the comparison.
if [[ -z ${BENCH_DOWNLOAD_OUT:-} ]] && [[ -d /dev/shm ]] &&
  (($(df -Pk /dev/shm | awk 'NR == 2 { print $4 }') > 3 * megabytes * 1000)); then
  out=/dev/shm/qel-bench-$name
else
  out=${BENCH_DOWNLOAD_OUT:-$work/out}
fi

for tool in "$cli" "$loop"; do
  [[ -x $tool ]] || { echo "missing $tool (build the targets qel-cli and download_body_loop)" >&2; exit 1; }
done

# A command put in front of qel-cli and nzbget (empty: none), e.g. one that measures them.
bench_wrap=()

export NNTP_HOME=$work/inn2 NNTP_PORT=$port NNTP_AUTH_PORT=0 NNTP_GROUPS=$group
bench_cleanups=()
bench_stop() {
  local c
  for c in "${bench_cleanups[@]}"; do "$c" || true; done
  bash "$inn2/as-root.sh" bash "$inn2/inn2-down.sh" --wipe >/dev/null 2>&1 || true
  rm -rf "$out"
}
trap bench_stop EXIT

# Starts the server and posts the bench articles; sets articles and bytes (of BODY replies).
bench_start_server() {
  bench_stop
  mkdir -p "$work" "$out"
  bash "$inn2/as-root.sh" bash "$inn2/inn2-up.sh" >/dev/null
  /usr/bin/python3 "$bench_common/../download/make-posts.py" "$data" "$group" "$megabytes"
  (cd "$data/articles" && python3 "$inn2/post-article.py" -p "$port" -t 120 -- * >/dev/null)
  sync
  articles=$(wc -l <"$data/ids.txt")
  "$loop" "$port" "$data/ids.txt" >"$work/loop.txt"
  bytes=$(awk '{ print $1 }' "$work/loop.txt")
}

# Wall time of a command in nanoseconds; fails when the command fails.
elapsed() {
  local t0 t1 rc=0
  t0=$(date +%s%N)
  "$@" || rc=$?
  t1=$(date +%s%N)
  echo $((t1 - t0))
  return $rc
}

# MB/s of the BODY replies for a time in nanoseconds.
rate() { awk -v b="$bytes" -v ns="$1" 'BEGIN { printf "%.1f", b / (ns / 1e9) / 1e6 }'; }

# qel-cli over the bench group into $out/DIR/files: DIR, then the connection options.
run_qel_into() {
  local dir=$1
  shift
  ${bench_wrap[@]+"${bench_wrap[@]}"} "$cli" --settings "$out/$dir/settings.ini" --group "$group" --types avi --all \
    --target "$out/$dir/files" --level 0 --set ZEDE/trim_filelist=0 \
    --reconnect-attempts 1 --reconnect-wait 0 "$@" >"$work/$dir.txt" 2>&1
}

# nzbget over the bench NZB into $out/nzbget: its server options (-o Server1...) follow.
run_nzbget_with() {
  local m=$out/nzbget
  ${bench_wrap[@]+"${bench_wrap[@]}"} nzbget -n -o "MainDir=$m" -o "DestDir=$m/dst" -o "InterDir=$m/inter" -o "NzbDir=$m/nzb" \
    -o "QueueDir=$m/queue" -o "TempDir=$m/tmp" -o "ScriptDir=$m/scripts" \
    -o "LockFile=$m/nzbget.lock" -o "LogFile=$m/nzbget.log" -o WebDir= -o ConfigTemplate= \
    -o OutputMode=log -o WriteLog=none -o ControlPassword= \
    -o Server1.Active=yes -o Server1.Level=0 -o Server1.Username= -o Server1.Password= \
    -o DirectWrite=yes -o CrcCheck=yes -o ParCheck=manual -o ParRepair=no \
    -o Unpack=no -o HealthCheck=none -o DupeCheck=no -o ContinuePartial=no \
    -o AppendCategoryDir=no "$@" "$data/bench.nzb" >"$work/nzbget.txt" 2>&1
}

# Every file as posted in $out/DIR/files (or, for nzbget, anywhere below $out/nzbget/dst).
check_files() {
  local dir=$1 f got
  for f in "$data"/files/*; do
    if [[ $dir == nzbget ]]; then
      got=$(find "$out/nzbget/dst" -name "$(basename "$f")" | head -1)
    else
      got=$out/$dir/files/$(basename "$f")
    fi
    cmp -s "$f" "$got" || { echo "$dir: $(basename "$f") differs" >&2; exit 1; }
  done
}

# Keeps the smaller of a best time (named by $1) and a new one.
keep_best() { [[ -z ${!1} || $2 -lt ${!1} ]] && printf -v "$1" '%s' "$2"; return 0; }
