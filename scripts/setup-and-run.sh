#!/usr/bin/env bash
# Installs what Qel needs, builds it and runs it: the desktop program when a display is
# there, otherwise a headless demo download from a local demo news server. Works from any
# directory, as root or through sudo.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -x build/src/app/qel ]]; then
  exec build/src/app/qel
fi
exec bash scripts/demo.sh build/src/cli/qel-cli
