#!/usr/bin/env bash
# Configures and builds a preset without a word when the build works; when
# it fails, its output (the compiler's errors, which Ninja prints on
# standard output) goes to standard error and the status is 1.
# Usage: scripts/quiet-build.sh PRESET [cmake --build options...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
preset="$1"
shift
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! { cmake --preset "$preset" && cmake --build --preset "$preset" -j "$(nproc)" "$@"; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
