#!/usr/bin/env bash
# Builds a release build of Orbimind when needed and starts it on the given
# document, or on the last one. ORBIMIND_HEADLESS=1 runs the service alone.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
if ! "$here/scripts/quiet-build.sh" release; then
  echo "[run] the build failed; nothing was started" >&2
  exit 1
fi
exec "$here/build/release/host/orbimind" "$@"
