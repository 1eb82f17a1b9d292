#!/usr/bin/env bash
# Prints the home to use for a private INN2 instance asked to live in $1: $1 itself when the
# user news can reach it, otherwise a folder in /tmp named after it.
set -euo pipefail
want=$(realpath -m "$1")
parent=$(dirname "$want")
mkdir -p "$parent"
reachable() {
  local d=$1
  while [[ $d != / ]]; do
    # news is neither owner nor group of a private folder: it needs the "other" x bit.
    [[ $(stat -c %A "$d") == ?????????[xt] || $(stat -c %U "$d") == news ]] || return 1
    d=$(dirname "$d")
  done
}
if reachable "$parent"; then
  echo "$want"
else
  echo "/tmp/qel-inn2-$(printf '%s' "$want" | md5sum | cut -c1-12)"
fi
