#!/usr/bin/env bash
# Reads a 200 MB multi-line reply from a loopback server through read_text_response, and the
# same bytes with a plain recv loop (the limit), side by side.
# usage: run.sh BUILD_DIR
set -euo pipefail
"$1/bench/nntp_read/nntp_read_bench" "${2:-200}"
