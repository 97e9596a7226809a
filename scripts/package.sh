#!/usr/bin/env bash
# Builds the Debian package of Orbimind from a release build and prints its
# path: build/release/package/orbimind_<version>_<arch>.deb. Install it with
# `sudo apt install ./build/release/package/orbimind_<version>_<arch>.deb`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
scripts/setup.sh
if ! scripts/quiet-build.sh release; then
  echo "[package] the build failed; no package was made" >&2
  exit 1
fi
if ! log="$(cpack -G DEB --config build/release/CPackConfig.cmake -B build/release/package 2>&1)"; then
  echo "$log" >&2
  exit 1
fi
sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' <<<"$log"
