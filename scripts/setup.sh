#!/usr/bin/env bash
# Installs what building, running and testing Orbimind needs on a Debian machine.
# Idempotent: when everything is present it only checks and returns quickly.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

apt_packages=(
  build-essential cmake ninja-build pkg-config
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libssl-dev libcurl4-openssl-dev
  libgtest-dev googletest
  libgtk-3-dev libwebkit2gtk-4.1-dev
  clang libclang-rt-14-dev
  xvfb xauth xdotool x11-utils imagemagick openbox xclip dbus-daemon
  chromium fonts-noto-cjk
  librsvg2-bin dpkg-dev file desktop-file-utils appstream libxml2-utils shared-mime-info
  xdg-utils libglib2.0-bin hicolor-icon-theme curl iproute2
  nodejs
)

missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# nodejs may come from another source (a binary distribution) on some machines
if [ "${#missing[@]}" -gt 0 ] && command -v node >/dev/null; then
  missing=("${missing[@]/nodejs}")
  read -r -a missing <<<"${missing[*]}"
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "[setup] installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages of the page, from the lock file; engine changes in ui/patches
# are applied by npm's postinstall, so they count towards the stamp too.
if [ -f "$here/ui/package-lock.json" ]; then
  stamp="$here/ui/node_modules/.orbimind-stamp"
  want="$({
    cat "$here/ui/package-lock.json"
    find "$here/ui/patches" -type f -name '*.patch' | sort | while read -r f; do cat "$f"; done
  } | sha256sum | cut -d' ' -f1)"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    echo "[setup] npm ci in ui/"
    (cd "$here/ui" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$want" >"$stamp"
  fi
fi
