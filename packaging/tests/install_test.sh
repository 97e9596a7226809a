#!/usr/bin/env bash
# An install of a build tree into a temporary prefix, seen as a desktop sees
# it: the validators of the desktop entry, the AppStream metadata and the
# MIME package; the installed files; the version in each; no path of the
# checkout in the executable; the icons; and, with the prefix on the data
# search path, the document types and the default application as the
# shared MIME database, xdg-mime and GIO report them.
#
#   install_test.sh BUILD_DIR
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib.sh"
build="$(cd "$1" && pwd)"
src="$(cd "$here/../.." && pwd)"
app_id=app.orbimind.Orbimind

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
root="$tmp/root"
share="$root/usr/share"

# ---- install (DESTDIR honoured) -------------------------------------------
# Stripped as the package is: a debug build's symbols name its sources.
if DESTDIR="$root" cmake --install "$build" --prefix /usr --strip >"$tmp/install.log" 2>&1; then
  ok "cmake --install with DESTDIR"
else
  not_ok "cmake --install with DESTDIR" "$(cat "$tmp/install.log")"
  finish
  exit
fi
expect_eq "installed files" "$(expected_files)" "$(installed_files "$root")"

# ---- validators --------------------------------------------------------------
if out="$(desktop-file-validate "$share/applications/$app_id.desktop" 2>&1)"; then
  ok "desktop-file-validate: no error"
  [ -n "$out" ] && echo "$out" | sed 's/^/    /'
else
  not_ok "desktop-file-validate" "$out"
fi

# appstreamcli fails on warnings too; only errors count here.
out="$(appstreamcli validate --no-net "$share/metainfo/$app_id.metainfo.xml" 2>&1)"
if grep -q '^E:' <<<"$out" || ! grep -q 'Validation' <<<"$out"; then
  not_ok "appstreamcli validate: no error" "$out"
else
  ok "appstreamcli validate: no error"
  grep -E '^[WIP]:' <<<"$out" | sed 's/^/    /'
fi

# The database's own package carries the format's DTD.
sed -n '/<!DOCTYPE mime-info \[/,/^\]>/p' /usr/share/mime/packages/freedesktop.org.xml | sed '1d;$d' >"$tmp/mime.dtd"
if [ -s "$tmp/mime.dtd" ] && out="$(xmllint --noout --dtdvalid "$tmp/mime.dtd" "$share/mime/packages/$app_id.xml" 2>&1)"; then
  ok "xmllint: the MIME package is valid against the database's DTD"
else
  not_ok "xmllint: the MIME package is valid against the database's DTD" "$out"
fi

# ---- one version everywhere --------------------------------------------------
version="$(cache_value "$build" CMAKE_PROJECT_VERSION)"
expect_eq "the installed program's --version" "Orbimind $version" "$("$root/usr/bin/orbimind" --version)"
expect_eq "the metadata's release" "$version" \
  "$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$share/metainfo/$app_id.metainfo.xml")"

# ---- nothing of the checkout in the executable -------------------------------
leaks="$(strings "$root/usr/bin/orbimind" | grep -F -e "$src" -e "$build" | sort -u | head -5)"
expect_eq "no path of the checkout or the build tree in the executable" "" "$leaks"

# ---- icons -------------------------------------------------------------------
for size in 16 24 32 48 64 128 256 512; do
  png="$share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  expect_eq "icon ${size}x${size} is a PNG of that size" "PNG ${size}x${size}" "$(identify -format '%m %wx%h' "$png" 2>&1)"
done
if cmp -s "$src/ui/icon.svg" "$share/icons/hicolor/scalable/apps/$app_id.svg"; then
  ok "the scalable icon is the application icon's own drawing"
else
  not_ok "the scalable icon is the application icon's own drawing"
fi

# ---- document types and the default application ------------------------------
export XDG_DATA_DIRS="$share:/usr/share"
export XDG_DATA_HOME="$tmp/home/share" XDG_CONFIG_HOME="$tmp/home/config"
export XDG_CURRENT_DESKTOP=GNOME  # xdg-mime then asks GIO, which reads the database
export PATH="$root/usr/bin:$PATH"  # GIO lists only entries whose program it finds
mkdir -p "$tmp/home/share" "$tmp/home/config" "$tmp/docs"
update-mime-database "$share/mime"
update-desktop-database "$share/applications"

printf '{"root":{"data":{"text":"x"},"children":[]}}' >"$tmp/docs/x.smm"
printf '<map version="1.0.1">\n<node TEXT="x"/>\n</map>\n' >"$tmp/docs/map.mm"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<map version="freeplane 1.9.13">\n</map>\n' >"$tmp/docs/freeplane.mm"
printf '#import <Foundation/Foundation.h>\nint main() { return 0; }\n' >"$tmp/docs/source.mm"
printf 'PK\003\004\024\000\000\000' >"$tmp/docs/x.xmind"
printf '# x\n' >"$tmp/docs/x.md"
printf 'x\n' >"$tmp/docs/x.txt"
while read -r file type; do
  expect_eq "xdg-mime query filetype $file" "$type" "$(xdg-mime query filetype "$tmp/docs/$file")"
done <<'EOF'
x.smm application/x-orbimind-smm
map.mm application/x-freemind
freeplane.mm application/x-freemind
source.mm text/x-objc++src
x.xmind application/x-xmind
x.md text/markdown
x.txt text/plain
EOF
expect_eq "the .smm type is a kind of JSON" "application/json" \
  "$(sed -n 's|.*<sub-class-of type="\([^"]*\)".*|\1|p' "$share/mime/application/x-orbimind-smm.xml")"

# Every claimed type lists the entry; plain text and JSON do not.
for type in application/x-orbimind-smm application/x-freemind application/x-xmind text/markdown; do
  apps="$(gio mime "$type")"
  if grep -q "^	$app_id.desktop\$" <<<"$apps"; then ok "gio mime $type lists Orbimind"
  else not_ok "gio mime $type lists Orbimind" "$apps"; fi
  if grep -q "^$type=.*$app_id.desktop" "$share/applications/mimeinfo.cache"; then ok "mimeinfo.cache: $type"
  else not_ok "mimeinfo.cache: $type" "$(cat "$share/applications/mimeinfo.cache")"; fi
done
for type in text/plain application/json; do
  apps="$(gio mime "$type")"
  if grep -q "$app_id.desktop" <<<"$apps"; then not_ok "gio mime $type does not list Orbimind" "$apps"
  else ok "gio mime $type does not list Orbimind"; fi
done

xdg-mime default "$app_id.desktop" application/x-orbimind-smm
expect_eq "xdg-mime query default application/x-orbimind-smm" "$app_id.desktop" \
  "$(xdg-mime query default application/x-orbimind-smm)"
expect_eq "gio mime: the default application" \
  "Default application for “application/x-orbimind-smm”: $app_id.desktop" \
  "$(gio mime application/x-orbimind-smm | head -1)"

finish
