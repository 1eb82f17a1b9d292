#!/usr/bin/env bash
# Runs a command as root: directly when already root, through sudo otherwise, keeping the
# NNTP_* settings of the test news server scripts.
set -euo pipefail
if ((EUID == 0)); then exec "$@"; fi
command -v sudo >/dev/null || { echo "needs root: run as root or install sudo" >&2; exit 1; }
exec sudo --preserve-env=NNTP_HOME,NNTP_PORT,NNTP_AUTH_PORT,NNTP_TLS_PORT,NNTP_GROUPS,NNTP_USER,NNTP_PASS,NNTP_MAXARTSIZE -- "$@"
