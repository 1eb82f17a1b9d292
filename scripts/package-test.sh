#!/usr/bin/env bash
# Builds the Debian package from a build tree, checks it with lintian and
# desktop-file-validate, unpacks it into a scratch root and runs the installed qel-cli there:
# --version, then the demo download.
# usage: package-test.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: package-test.sh BUILD_DIR}" && pwd)

echo "== package"
rm -f "$build"/qel_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/qel_*.deb)
dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Depends\): /  \1: /p'

echo "== lintian"
# initial-upload-closes-no-bugs: the package is not uploaded to Debian, so there is no ITP
# bug for its first changelog entry to close.
lint_status=0
lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "$deb" \
  >"$build/lintian.txt" 2>&1 || lint_status=$?
grep -v '^running with root privileges' "$build/lintian.txt" || true
((lint_status == 0)) || { echo "lintian found problems in $deb" >&2; exit 1; }
desktop-file-validate "$top/data/qel.desktop"

echo "== installed into a scratch root"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
"$root/usr/bin/qel-cli" --version
[[ -f $root/usr/share/qel/zede.html ]] || { echo "help page not installed" >&2; exit 1; }
QEL_DEMO_DIR=${QEL_DEMO_DIR:-/tmp/qel-package-demo} \
  bash "$top/scripts/demo.sh" "$root/usr/bin/qel-cli"
