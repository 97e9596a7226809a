#!/usr/bin/env bash
# Builds Orbimind and runs every test suite: host and services tests
# (GoogleTest), the request-path fuzz corpus under the address sanitizer,
# the install rules and the Debian package, and the page tests (node's test
# runner).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
jobs="$(nproc)"

scripts/setup.sh

echo "[test] debug build and host tests"
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$jobs"
ctest --test-dir build/debug --output-on-failure -j "$jobs"

echo "[test] Debian package of the debug build, installed on this machine when run as root"
packaging/tests/deb_test.sh build/debug

echo "[test] address-sanitizer build, host tests and fuzz corpus replay"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --test-dir build/asan --output-on-failure -j "$jobs"

echo "[test] page unit tests"
node --test ui/tests/unit/

if [ -d ui/tests/e2e ] && ls ui/tests/e2e/*.test.mjs >/dev/null 2>&1; then
  echo "[test] page tests in Chromium"
  # a test that hangs fails after five minutes instead of holding the run
  ORBIMIND_EXE="$here/build/debug/host/orbimind" node --test --test-concurrency=2 --test-timeout=300000 ui/tests/e2e/
fi
