#!/usr/bin/env bash
# Fails when an include runs against the layers: common/ sees only itself,
# brindle/ sees itself and common/, host/ (and bench/) see all three. A
# quoted include must name a file next to the including one or under the
# layer's include roots; a bracketed one may not name a higher layer's
# headers.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

host_folders="app|device|platform|service|store|util"

# check <layer folder> <include roots> <bracketed prefixes it may not use>
check() {
  local layer="$1" roots="$2" forbidden="$3" bad=0 files=0
  while IFS= read -r -d '' file; do
    files=$((files + 1))
    while IFS= read -r line; do
      if [[ "$line" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
        local name="${BASH_REMATCH[1]}" found=0 root
        for root in "$(dirname "$file")" $roots; do
          if [ -f "$root/$name" ]; then found=1; break; fi
        done
        if [ "$found" -eq 0 ]; then
          echo "$file: #include \"$name\" is not in $layer's include roots ($roots)"
          bad=1
        fi
      elif [[ "$line" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<($forbidden)/ ]]; then
        echo "$file: $line reaches a layer above $layer"
        bad=1
      fi
    done <"$file"
  done < <(find "$layer" -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0)
  if [ "$files" -eq 0 ]; then
    echo "$layer: no sources found"
    bad=1
  fi
  return "$bad"
}

status=0
check common "common/include" "brindle|$host_folders" || status=1
check brindle "brindle/include brindle/src common/include common/tests cmake/include" "$host_folders" || status=1
[ "$status" -eq 0 ] && echo "includes run one way: common <- brindle <- host"
exit "$status"
