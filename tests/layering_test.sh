#!/bin/bash
# Checks the include structure of the product folders: a module is a header
# and the .cc of the same name; no module may reach itself through the
# "..." includes of its files, and no folder may include a higher one
# (dos < index, members, scan < driver < tools). Inside members/ the rooms stand in
# layers too: base < decode < kinds < zip < the folder's own files (the door:
# the table of kinds, the kind listing and the nested pass). Prints each fault
# and exits 1.
set -u
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root" || exit 2

rank() {
  case "$1" in
    dos) echo 0 ;; index|members|scan) echo 1 ;; driver) echo 2 ;; tools) echo 3 ;;
    *) echo -1 ;;
  esac
}

# The layer of a file inside members/ (its room), -1 outside.
room() {
  case "$1" in
    members/base/*) echo 0 ;; members/decode/*) echo 1 ;; members/kinds/*) echo 2 ;;
    members/zip/*) echo 3 ;; members/*/*) echo 9 ;; members/*) echo 4 ;;
    *) echo -1 ;;
  esac
}

edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
status=0

while IFS= read -r file; do
  dir=$(dirname "$file")
  mod="${file%.*}"
  top="${file%%/*}"
  while IFS= read -r inc; do
    [ -n "$inc" ] || continue
    if [ -e "$dir/$inc" ]; then
      target=$(realpath --relative-to=. "$dir/$inc")
    elif [ -e "$inc" ]; then
      target="$inc"
    else
      continue
    fi
    tmod="${target%.*}"
    ttop="${target%%/*}"
    [ "$tmod" = "$mod" ] && continue
    if [ "$(rank "$ttop")" -gt "$(rank "$top")" ]; then
      echo "layering: $file includes $target from a higher folder"
      status=1
    elif [ "$ttop" != "$top" ] && [ "$(rank "$ttop")" -eq "$(rank "$top")" ]; then
      echo "layering: $file includes $target from a sibling folder"
      status=1
    elif [ "$top" = members ] && [ "$ttop" = members ]; then
      if [ "$(room "$target")" -eq 9 ] || [ "$(room "$file")" -eq 9 ]; then
        echo "layering: $file or $target lies in a room of members/ that has no layer"
        status=1
      elif [ "$(room "$target")" -gt "$(room "$file")" ]; then
        echo "layering: $file includes $target from a higher room of members/"
        status=1
      fi
    fi
    echo "$mod $tmod" >> "$edges"
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find dos index members scan driver tools -name '*.h' -o -name '*.cc' | sort)

# A module reaches itself when it lies on a cycle of the module graph.
cycles=$(sort -u "$edges" | awk '
  { adj[$1] = adj[$1] " " $2; nodes[$1] = 1; nodes[$2] = 1 }
  function visit(n,   i, k, parts) {
    state[n] = 1; stack[++depth] = n
    k = split(adj[n], parts, " ")
    for (i = 1; i <= k; i++) {
      if (state[parts[i]] == 1) report(parts[i])
      else if (state[parts[i]] == 0) visit(parts[i])
    }
    state[n] = 2; depth--
  }
  function report(start,   i, line, on) {
    line = ""; on = 0
    for (i = 1; i <= depth; i++) {
      if (stack[i] == start) on = 1
      if (on) line = line stack[i] " -> "
    }
    print "circle: " line start
  }
  END { for (n in nodes) if (state[n] == 0) visit(n) }')
if [ -n "$cycles" ]; then
  echo "$cycles"
  status=1
fi
exit $status
