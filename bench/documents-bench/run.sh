#!/usr/bin/env bash
# Release build of the document route benchmark, then its figures.
# Usage: bench/documents-bench/run.sh [rounds]   (prints, never fails)
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$here"
scripts/quiet-build.sh release --target documents-bench || { echo "documents-bench: build failed"; exit 0; }
build/release/bench/documents-bench/documents-bench "$@" || true
