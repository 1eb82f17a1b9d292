#!/usr/bin/env bash
# Starts (up) or stops and wipes (down) the private INN2 server the integration tests use,
# on its own home and ports, with the real-encoder fixtures posted to alt.binaries.test.
# With TLS_PORT, a third port speaks NNTP over TLS; the CA to trust is copied to
# FIXTURE_DIR/tls-ca.pem.
# usage: inn2-test.sh up|down HOME PORT AUTH_PORT FIXTURE_DIR [TLS_PORT]
set -euo pipefail
action=$1 home=$2 port=$3 auth_port=$4 fixtures=$5 tls_port=${6:-0}
here=$(cd "$(dirname "$0")" && pwd)
# One group per test area, so tests that post articles do not see each other's.
groups="alt.binaries.test qel.test.nntp qel.test.scan qel.test.e2e qel.test.join qel.test.cli qel.test.decode qel.test.post qel.test.fill"
# INN drops to the user news, which must be able to reach its home: a home below a private
# directory moves to /tmp under a name made from the requested one.
home=$(bash "$here/inn2-home.sh" "$home")
export NNTP_HOME=$home NNTP_PORT=$port NNTP_AUTH_PORT=$auth_port NNTP_TLS_PORT=$tls_port
export NNTP_GROUPS=$groups
case $action in
  up)
    bash "$here/as-root.sh" bash "$here/inn2-down.sh" --wipe >/dev/null 2>&1 || true
    bash "$here/as-root.sh" bash "$here/inn2-up.sh"
    rm -rf "$fixtures"
    /usr/bin/python3 "$here/make-fixtures.py" "$fixtures" -p "$port"
    if ((tls_port)); then cp "$home/tls/ca.pem" "$fixtures/tls-ca.pem"; fi
    ;;
  down)
    bash "$here/as-root.sh" bash "$here/inn2-down.sh" --wipe
    ;;
  *) echo "usage: $0 up|down HOME PORT AUTH_PORT FIXTURE_DIR [TLS_PORT]" >&2; exit 2 ;;
esac
