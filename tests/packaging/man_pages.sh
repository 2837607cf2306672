#!/usr/bin/env bash
# Each rendered manual page formats without a warning from man and groff.
# Usage: man_pages.sh PAGE...
set -uo pipefail
if ! command -v man >/dev/null; then
  echo "SKIPPED: man is not installed (apt-get install man-db)"
  exit 77
fi
status=0
for page in "$@"; do
  warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "$page:"
    echo "$warnings"
    status=1
  fi
  # A page that renders to nothing is as broken as one with warnings.
  if [ "$(MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null | wc -l)" -lt 10 ]; then
    echo "$page: renders to almost nothing"
    status=1
  fi
done
exit $status
