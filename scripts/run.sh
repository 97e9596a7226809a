#!/usr/bin/env bash
# Builds a release build of Orbimind when needed and starts it on the given
# document, or on the last one. ORBIMIND_HEADLESS=1 runs the service alone.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
(
  cd "$here"
  scripts/setup.sh
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc)" >/dev/null
)
exec "$here/build/release/host/orbimind" "$@"
