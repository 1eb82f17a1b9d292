#!/usr/bin/env bash
# Starts (up) or stops (down) the private INN2 server the integration tests use, on its own
# home and ports, with the real-encoder fixtures posted to alt.binaries.test.
# usage: inn2-test.sh up|down SHARED_NNTP_DIR PORT AUTH_PORT FIXTURE_DIR
set -euo pipefail
action=$1 dir=$2 port=$3 auth_port=$4 fixtures=$5
export NNTP_HOME=/tmp/qel-inn2-test NNTP_PORT=$port NNTP_AUTH_PORT=$auth_port
# One group per test area, so tests that post articles do not see each other's.
export NNTP_GROUPS="alt.binaries.test qel.test.nntp qel.test.scan qel.test.e2e qel.test.join qel.test.cli qel.test.decode"
case $action in
  up)
    bash "$dir/inn2-down.sh" --wipe >/dev/null 2>&1 || true
    bash "$dir/inn2-up.sh"
    rm -rf "$fixtures"
    /usr/bin/python3 "$dir/make-fixtures.py" "$fixtures" -p "$port"
    ;;
  down)
    bash "$dir/inn2-down.sh" --wipe
    ;;
esac
