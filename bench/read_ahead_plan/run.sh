#!/usr/bin/env bash
# Memory of the read-ahead's plan for the rest of a large download: bytes held per planned
# article, against a copy of each article's token alone (the least any per-article plan holds).
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
"$build/bench/read_ahead_plan/read_ahead_plan_bench"
