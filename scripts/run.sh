#!/usr/bin/env bash
# Builds a release build of Orbimind when needed and starts it on the given
# document, or on the last one. ORBIMIND_HEADLESS=1 runs the service alone.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
(
  cd "$here"
  scripts/setup.sh
  # Quiet when the build works; when it fails, its output (the compiler's
  # errors, which Ninja prints on standard output) is shown.
  log="$(mktemp)"
  trap 'rm -f "$log"' EXIT
  if ! { cmake --preset release && cmake --build --preset release -j "$(nproc)"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "[run] the build failed; nothing was started" >&2
    exit 1
  fi
)
exec "$here/build/release/host/orbimind" "$@"
