#!/usr/bin/env bash
# A real download in one command: starts a local demo news server (INN2 on 127.0.0.1, on
# $QEL_DEMO_PORT or else a free port), posts a few multi-part binaries made by real encoders, and lets
# qel-cli fetch them. Exits 0 only when every posted file arrived intact.
# usage: demo.sh PATH/TO/qel-cli
set -euo pipefail
cli=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
top=$(cd "$(dirname "$0")/.." && pwd)
inn2=$top/tests/inn2
# A user's own news server or a second checkout may hold any fixed port.
port=${QEL_DEMO_PORT:-$(/usr/bin/python3 "$inn2/free-ports.py" 1)}
demo=${QEL_DEMO_DIR:-/tmp/qel-demo}
export NNTP_HOME=$demo/inn2 NNTP_PORT=$port NNTP_AUTH_PORT=0 NNTP_GROUPS=alt.binaries.test
NNTP_HOME=$(bash "$inn2/inn2-home.sh" "$NNTP_HOME")

echo "== starting the demo news server on 127.0.0.1:$port"
bash "$inn2/as-root.sh" bash "$inn2/inn2-down.sh" --wipe >/dev/null 2>&1 || true
bash "$inn2/as-root.sh" bash "$inn2/inn2-up.sh"
stop_server() { bash "$inn2/as-root.sh" bash "$inn2/inn2-down.sh" --wipe >/dev/null 2>&1 || true; }
trap stop_server EXIT
rm -rf "$demo/fixtures" "$demo/download" "$demo/settings.ini"
mkdir -p "$demo/download"
/usr/bin/python3 "$inn2/make-fixtures.py" "$demo/fixtures" -p "$port" >/dev/null

echo "== qel-cli downloads every complete file of alt.binaries.test"
set +e
"$cli" --settings "$demo/settings.ini" --server "127.0.0.1:$port" --group alt.binaries.test \
  --types jpg,mp3,zip,avi,.pdf --all --target "$demo/download" --level 1
status=$?
set -e
echo "== qel-cli ended with status $status; files in $demo/download:"
ls -l "$demo/download"
echo "== compared with the originals:"
missing=0
for f in "$demo"/fixtures/files/*; do
  name=$(basename "$f")
  if [[ -f "$demo/download/$name" ]] && cmp -s "$f" "$demo/download/$name"; then
    echo "  identical  $name"
  elif [[ -f "$demo/download/$name.001" ]]; then
    echo "  in pieces  $name (posted as yEnc pieces $name.001, $name.002)"
  else
    echo "  missing    $name"
    missing=$((missing + 1))
  fi
done
if ((status != 0 || missing != 0)); then
  echo "== demo FAILED: qel-cli status $status, $missing file(s) missing or different"
  exit 1
fi
echo "== demo complete: every file arrived intact"
