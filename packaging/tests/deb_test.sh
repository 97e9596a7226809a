#!/usr/bin/env bash
# The Debian package of a build tree: its name, its files (exactly what the
# install rules install), its computed Depends and its Recommends, no
# maintainer scripts; then, as root, installed on this machine as a user
# installs it: the triggers of the desktop, MIME and icon caches ran, the
# program starts from /usr/bin as a user who is not root with an empty
# HOME, its service answers, and removing the package leaves none of its
# files behind.
#
#   deb_test.sh BUILD_DIR
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib.sh"
build="$(cd "$1" && pwd)"
app_id=app.orbimind.Orbimind

tmp="$(mktemp -d)"
chmod 755 "$tmp"
service=""
cleanup() {
  [ -n "$service" ] && kill "$service" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

version="$(cache_value "$build" CMAKE_PROJECT_VERSION)"
arch="$(dpkg --print-architecture)"

# ---- the package ----------------------------------------------------------
start=$(date +%s%N)
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1; then
  not_ok "cpack -G DEB" "$(cat "$tmp/cpack.log")"
  finish
  exit
fi
echo "    cpack took $(( ($(date +%s%N) - start) / 1000000 )) ms"
deb="$tmp/pkg/orbimind_${version}_${arch}.deb"
if [ -f "$deb" ]; then ok "cpack -G DEB writes orbimind_<version>_<arch>.deb"
else not_ok "cpack -G DEB writes orbimind_<version>_<arch>.deb" "$(ls "$tmp/pkg")"; finish; exit; fi

contents="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | LC_ALL=C sort)"
expect_eq "dpkg-deb -c lists exactly the installed files" "$(expected_files)" "$contents"

field() { dpkg-deb -f "$deb" "$1"; }
expect_eq "Package" orbimind "$(field Package)"
expect_eq "Version" "$version" "$(field Version)"
expect_eq "Section" editors "$(field Section)"
expect_eq "Recommends: the page's CJK and colour emoji fonts" "fonts-noto-cjk, fonts-noto-color-emoji" "$(field Recommends)"

# Depends names exactly the packages that hold the executable's libraries,
# each with the version its symbols need where the library says.
mkdir -p "$tmp/unpacked"
dpkg-deb -x "$deb" "$tmp/unpacked"
# dpkg knows each file by the path its package gives, on either side of
# the /usr merge.
owner() {
  local path resolved
  path="$(ldconfig -p | awk -v l="$1" '$1 == l { print $NF; exit }')"
  resolved="$(readlink -f "$path")"
  for p in "$path" "$resolved" "${resolved#/usr}" "/usr${path}"; do
    dpkg -S "$p" 2>/dev/null | cut -d: -f1 && return
  done
  echo "unowned:$1"
}
wanted="$(readelf -d "$tmp/unpacked/usr/bin/orbimind" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | while read -r lib; do
  owner "$lib"
done | LC_ALL=C sort -u)"
depends="$(field Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | LC_ALL=C sort -u)"
expect_eq "Depends: the packages of the executable's libraries" "$wanted" "$depends"
if grep -q 'libgtk-3-0 (>= ' <<<"$(field Depends)"; then ok "Depends carries versions from the libraries' symbols"
else not_ok "Depends carries versions from the libraries' symbols" "$(field Depends)"; fi

dpkg-deb -e "$deb" "$tmp/control"
expect_eq "no maintainer scripts: the caches are the triggers' work" "control md5sums" "$(ls "$tmp/control" | tr '\n' ' ' | sed 's/ $//')"

# ---- installed on this machine ---------------------------------------------
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped - installing the package: needs root (CI runs as root)"
  finish
  exit
fi
# The package is one per machine: test runs of other checkouts install and
# remove it too. Each run holds this lock from its check to its removal, so
# one run never finds another's package nor loses its own halfway.
exec 9>/run/lock/orbimind-deb-test.lock
if ! flock -w 900 9; then
  not_ok "the machine's package lock" "another test run held /run/lock/orbimind-deb-test.lock for 15 minutes"
  finish
  exit
fi
if grep -q "installed" <<<"$(dpkg-query -W -f='${Status}' orbimind 2>/dev/null)" || [ -e /usr/bin/orbimind ]; then
  echo "skipped - installing the package: Orbimind is already installed on this machine"
  finish
  exit
fi

# apt as a user runs it; it waits for another package manager's lock.
apt_quiet=(-o DPkg::Lock::Timeout=300 -qq -y)
if DEBIAN_FRONTEND=noninteractive apt-get install "${apt_quiet[@]}" --no-install-recommends "$deb" >"$tmp/apt.log" 2>&1; then
  ok "apt-get install ./orbimind_${version}_${arch}.deb"
else
  not_ok "apt-get install ./orbimind_${version}_${arch}.deb" "$(cat "$tmp/apt.log")"
  finish
  exit
fi

# What the triggers made of the installed files.
if [ -f /usr/share/mime/application/x-orbimind-smm.xml ]; then ok "the MIME database knows the .smm type"
else not_ok "the MIME database knows the .smm type"; fi
if grep -q "^application/x-orbimind-smm=.*$app_id.desktop" /usr/share/applications/mimeinfo.cache; then
  ok "the desktop database lists Orbimind for .smm"
else not_ok "the desktop database lists Orbimind for .smm"; fi
if [ /usr/share/icons/hicolor/icon-theme.cache -nt "$deb" ]; then ok "the icon cache was rebuilt"
else not_ok "the icon cache was rebuilt"; fi

# As a user who is not root, with an empty HOME of their own.
user_home="$tmp/home"
mkdir -p "$user_home"
chown nobody:nogroup "$user_home"
as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups
  env -i HOME="$user_home" PATH=/usr/bin:/bin LANG=C.UTF-8)
expect_eq "orbimind --version from /usr/bin as a user" "Orbimind $version" "$(cd / && "${as_user[@]}" orbimind --version)"
expect_eq "--version leaves HOME empty" "" "$(ls -A "$user_home")"

# setpriv and env each run the next program in their own process: $! is
# the program's.
(cd / && exec "${as_user[@]}" ORBIMIND_HEADLESS=1 /usr/bin/orbimind) >"$tmp/service.log" 2>&1 9>&- &
service=$!
port=""
for _ in $(seq 200); do
  port="$(ss -ltnpH 2>/dev/null | awk -v pid="pid=$service," '$0 ~ pid { n = split($4, a, ":"); print a[n]; exit }')"
  [ -n "$port" ] && break
  kill -0 "$service" 2>/dev/null || break
  sleep 0.05
done
if [ -n "$port" ] && page="$(curl -fsS "http://127.0.0.1:$port/")" && grep -q "<html" <<<"$page"; then
  ok "ORBIMIND_HEADLESS=1 orbimind as a user: the service answers with the page"
else
  not_ok "ORBIMIND_HEADLESS=1 orbimind as a user: the service answers with the page" "port: $port" "$(cat "$tmp/service.log")"
fi
if [ -f "$user_home/.local/share/orbimind/config.json" ] && [ "$(stat -c %U "$user_home/.local/share/orbimind/config.json")" = nobody ]; then
  ok "the user's data folder is made in their HOME"
else
  not_ok "the user's data folder is made in their HOME" "$(find "$user_home" -ls)"
fi
kill "$service" 2>/dev/null
wait "$service" 2>/dev/null
service=""

# ---- removed ---------------------------------------------------------------
files="$(dpkg -L orbimind | while read -r f; do [ -f "$f" ] && echo "$f"; done)"
if DEBIAN_FRONTEND=noninteractive apt-get remove "${apt_quiet[@]}" orbimind >"$tmp/apt.log" 2>&1; then
  ok "apt-get remove orbimind"
else
  not_ok "apt-get remove orbimind" "$(cat "$tmp/apt.log")"
fi
left="$(while read -r f; do [ -n "$f" ] && [ -e "$f" ] && echo "$f"; done <<<"$files")"
expect_eq "no file of the package is left" "" "$left"
if [ -e /usr/share/mime/application/x-orbimind-smm.xml ]; then not_ok "the MIME database forgot the .smm type"
else ok "the MIME database forgot the .smm type"; fi
if grep -q "$app_id.desktop" /usr/share/applications/mimeinfo.cache; then not_ok "the desktop database forgot Orbimind"
else ok "the desktop database forgot Orbimind"; fi

finish
