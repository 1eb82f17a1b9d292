#!/usr/bin/env bash
# Screenshots of the desktop program on a virtual X display, written to BUILD/screenshots/:
#   qel-screen.png        the program itself as it opens on a fresh profile
#   idle.png              the idle window (screenshot driver)
#   idle-200.png          the same at 200% scale
#   server.png, groups.png, cache.png, about.png
#                         the pages of the Server, Groups, Caching and About buttons
#   group-picker.png      the private server's groups in the picker of the group page
#   groups-server.png     the group page behind it
#   trim-dialog.png       the trim dialog of a run against a private INN2 server
#   running.png           the window while that run downloads (rate, percentage, bar)
#   after-run.png         the window once the run has ended
# Installs Xvfb and ImageMagick when missing (as root or through sudo). Builds qel and the driver first.
# usage: scripts/screenshots.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
out=$build/screenshots

missing=()
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v import >/dev/null || missing+=(imagemagick)
if ((${#missing[@]})); then
  bash "$top/scripts/install-deps.sh" "${missing[@]}" >/dev/null
fi

cmake --build "$build" -j2 --target qel qel_screenshot_driver
scratch=$(mktemp -d)
inn2_home=$scratch/inn2
read -r port auth_port < <(python3 "$top/tests/inn2/free-ports.py" 2)
xvfb_pid=""
cleanup() {
  bash "$top/tests/inn2/inn2-test.sh" down "$inn2_home" "$port" "$auth_port" \
    "$scratch/fixtures" >/dev/null 2>&1 || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# A free display number.
display=99
while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done
export DISPLAY=":$display" XDG_CONFIG_HOME=$scratch/config XDG_RUNTIME_DIR=$scratch/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
rm -rf "$out" && mkdir -p "$out"

# The program itself on a fresh profile; the screen's black border trimmed away.
"$build/src/app/qel" &
qel_pid=$!
sleep 3
import -window root -trim +repage "$out/qel-screen.png"
kill "$qel_pid" 2>/dev/null || true
wait "$qel_pid" 2>/dev/null || true

driver=$build/tests/app/qel_screenshot_driver
QT_SCALE_FACTOR=2 "$driver" "$scratch/x2"
cp "$scratch/x2/idle.png" "$out/idle-200.png"

bash "$top/tests/inn2/inn2-test.sh" up "$inn2_home" "$port" "$auth_port" "$scratch/fixtures" \
  >/dev/null
"$driver" "$scratch/run" 127.0.0.1 "$port" alt.binaries.test
cp "$scratch/run/"*.png "$out/"
ls -l "$out"
