#!/bin/sh
# Writes the package's changelog.gz: one entry for the version it carries.
#   changelog.sh VERSION RELEASE_DATE MAINTAINER OUTPUT
set -eu
version="$1" date="$2" maintainer="$3" out="$4"
{
  printf 'orbimind (%s) unstable; urgency=medium\n\n' "$version"
  printf '  * Orbimind %s.\n\n' "$version"
  printf ' -- %s  %s\n' "$maintainer" "$(date -u -R -d "$date")"
} | gzip -9n >"$out"
