#!/bin/bash
# Checks that morq.cfg(5) documents every key that MORQ.INI's reader knows:
# each row {"section", "key", ...} of kKeys in driver/settings.cc needs a
# line "*key* = ..." under the page's "## [section]" heading. Prints each
# missing key and exits 1.
set -u
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
settings="$root/driver/settings.cc"
page="$root/docs/man/morq.cfg.5.scd"

rows=$(awk '/kKeys\[\] = \{/ { on = 1; next } on && /^\};/ { exit }
            on { if (match($0, /\{"[a-z_]+", "[a-z_]+"/)) {
                   s = substr($0, RSTART + 2, RLENGTH - 3); gsub(/", "/, " ", s); print s } }' \
       "$settings")
if [ -z "$rows" ]; then
  echo "no rows of kKeys found in $settings"
  exit 1
fi

status=0
while read -r section key; do
  if ! awk -v sec="## [$section]" -v key="*$key* =" '
         index($0, "## ") == 1 { in_sec = ($0 == sec) }
         in_sec && index($0, key) == 1 { found = 1 }
         END { exit !found }' "$page"; then
    echo "morq.cfg.5.scd: [$section] $key is not described"
    status=1
  fi
done <<< "$rows"
exit $status
