#!/usr/bin/env bash
# Builds morq and runs its main job on a built-in demo: a fresh index, a first
# upload accepted and indexed, a second upload that repeats some of its
# members declined with PCBFAIL.TXT, a third that brings the same files in an
# ARJ named .ZIP declined as all duplicates, and the log shown.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --board build
root=$(pwd)
demo="$root/demo-run"
rm -rf "$demo"
mkdir -p "$demo/home" "$demo/index" "$demo/node1" "$demo/files/first" "$demo/files/second"

# The configuration beside the program (MORQ_HOME stands in for its directory).
printf '%s\r\n' "morq demo configuration" "$demo/index" "N" "50" "$demo/MORQ.LOG" "N" \
  "Your upload repeats files this board already carries." > "$demo/home/MORQ.CFG"

# MORQ.INI beside it: the shipped sample, which turns on every archive kind.
cp examples/MORQ.INI "$demo/home/MORQ.INI"

# PCBOARD.SYS: the caller's name lives at bytes 84 to 108.
{ printf '%84s' ''; printf '%-25s' 'Demo Caller'; printf '%19s' ''; } > "$demo/node1/PCBOARD.SYS"

cd "$demo/files/first"
printf 'The first program\r\n' > PROGRAM.EXE
printf 'Read me first\r\n' > README.TXT
printf 'Visit our board!\r\n' > BBSAD.TXT
zip -q -X "$demo/node1/FIRST.ZIP" PROGRAM.EXE README.TXT BBSAD.TXT
cd "$demo/files/second"
cp ../first/PROGRAM.EXE ../first/README.TXT .
printf 'Something new\r\n' > NEW.DOC
zip -q -X "$demo/node1/SECOND.ZIP" PROGRAM.EXE README.TXT NEW.DOC
# The same two files again, as an ARJ named .ZIP: found by its signature.
have_arj=0
if command -v arj >/dev/null; then
  arj a "$demo/node1/THIRD.ARJ" PROGRAM.EXE README.TXT >/dev/null
  mv "$demo/node1/THIRD.ARJ" "$demo/node1/THIRD.ZIP"
  have_arj=1
fi

cd "$demo/node1"
export MORQ_HOME="$demo/home"
run() {
  echo "\$ morq $*"
  set +e
  "$root/build/morq" "$@"
  echo "(exit code $?)"
  set -e
  echo
}
# The sysop marks a known advertisement before the first upload arrives.
printf 'Visit our board!\r\n' > "$demo/files/BBSAD.TXT"
echo "\$ morq-index add-ads BBSAD.TXT"
"$root/build/morq-index" add-ads "$demo/files/BBSAD.TXT"
echo
run "$demo/node1/FIRST.ZIP" UPLOAD
run "$demo/node1/SECOND.ZIP" UPLOAD
if ((have_arj)); then
  run "$demo/node1/THIRD.ZIP" UPLOAD
else
  echo "(arj is not installed: the ARJ upload is left out)"
fi
echo "=== PCBFAIL.TXT ==="
tr -d '\r' < PCBFAIL.TXT
echo
echo "=== $demo/MORQ.LOG ==="
tr -d '\r' < "$demo/MORQ.LOG"
echo
echo "\$ morq-index check"
"$root/build/morq-index" check
