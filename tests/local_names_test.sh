#!/bin/bash
# Checks that no name of a file-local function (one in an anonymous namespace,
# or static) is defined in two product files, so that a search for a helper
# finds the one it means. Methods of local classes are not counted: their
# class qualifies them. Needs Universal Ctags; skips (77) without it. Prints
# each name defined twice and exits 1.
set -u
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root" || exit 2
command -v ctags >/dev/null && ctags --version 2>/dev/null | grep -q Universal || {
  echo "Universal Ctags is not installed: skipped"
  exit 77
}
mapfile -t files < <(find dos index members driver tools \( -name '*.h' -o -name '*.cc' \) | sort)
ctags --output-format=u-ctags --fields=+sKZ --kinds-c++=f -f - "${files[@]}" | awk -F'\t' '
  /^!_/ { next }
  {
    local = 0; scope = ""; fileScope = 0
    for (i = 4; i <= NF; i++) {
      if ($i ~ /^scope:/) scope = $i
      if ($i == "file:") fileScope = 1
    }
    if (scope ~ /^scope:namespace:(.*::)?__anon[0-9a-f]+$/) local = 1
    else if (fileScope && (scope == "" || scope ~ /^scope:namespace:/)) local = 1
    if (!local) next
    key = $1 SUBSEP $2
    if (key in seen) next
    seen[key] = 1
    count[$1]++
    where[$1] = where[$1] " " $2
  }
  END {
    bad = 0
    for (n in count) if (count[n] > 1) { print "file-local " n " defined in:" where[n]; bad = 1 }
    exit bad
  }'
