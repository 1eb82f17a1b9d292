#!/usr/bin/env bash
# Delete Selected on a trim list of 100,000 files: rows that refer to their entries, against
# finding each selected row's entry by walking the list for its name.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
"$build/bench/trim_list/trim_list_bench"
