#!/usr/bin/env bash
# A generated NZB of 100,000 segments read into a document, against a bare expat loop that only
# counts elements over the same bytes; and the peak memory per segment of a 1,000,000-segment
# NZB read from a file.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
"$build/bench/nzb_parse/nzb_parse_bench"
