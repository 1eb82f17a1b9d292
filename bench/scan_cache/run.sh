#!/usr/bin/env bash
# A million generated XOVER lines from a loopback server through scan_headers into file sets
# and the header cache, then cache_save and a reload, against a plain recv loop over the same
# reply.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
"$build/bench/scan_cache/scan_cache_bench"
