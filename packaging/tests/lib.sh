# Shared by the packaging tests: checks that report and count, and the
# facts of a build tree they read. Sourced, not run.

passed=0
failed=0

ok() {
  passed=$((passed + 1))
  echo "ok - $1"
}

not_ok() {
  failed=$((failed + 1))
  echo "not ok - $1"
  shift
  for line in "$@"; do echo "    $line"; done
}

# expect_eq NAME WANT GOT
expect_eq() {
  if [ "$2" == "$3" ]; then ok "$1"; else not_ok "$1" "want: $2" "got:  $3"; fi
}

finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# cache_value BUILD NAME: a variable of the build's CMake cache.
cache_value() {
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

# installed_files ROOT: every file and link under ROOT, as absolute paths
# below it, sorted.
installed_files() {
  (cd "$1" && find . -type f -o -type l) | sed 's|^\.||' | LC_ALL=C sort
}

# The files the install rules put into a prefix of /usr.
expected_files() {
  local app_id=app.orbimind.Orbimind
  {
    echo /usr/bin/orbimind
    echo /usr/share/applications/$app_id.desktop
    for size in 16 24 32 48 64 128 256 512; do
      echo /usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
    done
    echo /usr/share/icons/hicolor/scalable/apps/$app_id.svg
    echo /usr/share/mime/packages/$app_id.xml
    echo /usr/share/metainfo/$app_id.metainfo.xml
    echo /usr/share/doc/orbimind/copyright
    echo /usr/share/doc/orbimind/changelog.gz
  } | LC_ALL=C sort
}
