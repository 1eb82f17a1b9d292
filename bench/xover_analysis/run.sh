#!/usr/bin/env bash
# A million generated XOVER lines in 4096-byte chunks through the header analysis, against a
# plain line-splitting loop over the same chunks.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
"$build/bench/xover_analysis/xover_analysis_bench"
