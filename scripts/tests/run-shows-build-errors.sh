#!/usr/bin/env bash
# scripts/run.sh on a build that fails: the compiler's error (which Ninja
# prints on standard output) reaches the terminal, and nothing is started.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
stub="$(mktemp -d)"
trap 'rm -rf "$stub"' EXIT
# A cmake whose configure works and whose build fails as Ninja reports it.
cat >"$stub/cmake" <<'STUB'
#!/bin/sh
[ "$1" = "--build" ] || exit 0
echo "FAILED: host/CMakeFiles/orbimind.dir/src/main.cpp.o"
echo "host/src/main.cpp:3:1: error: expected unqualified-id before 'return'"
exit 1
STUB
chmod +x "$stub/cmake"

status=0
out="$(PATH="$stub:$PATH" "$here/scripts/run.sh" 2>&1)" || status=$?
if [ "$status" -eq 0 ]; then
  echo "run.sh went on after a failed build:"
  echo "$out"
  exit 1
fi
if ! grep -qF "host/src/main.cpp:3:1: error: expected unqualified-id before 'return'" <<<"$out"; then
  echo "run.sh did not show the build's error; it printed:"
  echo "$out"
  exit 1
fi
