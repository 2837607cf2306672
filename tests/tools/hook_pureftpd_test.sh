#!/usr/bin/env bash
# morq-hook behind a real pure-ftpd: the server on 127.0.0.1 with its upload
# pipe read by pure-uploadscript, which runs morq-hook --host pureftpd for
# each upload. A new ZIP stays and is indexed, a ZIP that repeats it lands in
# the quarantine, and morq-index check finds the index sound.
#
# Usage: hook_pureftpd_test.sh MORQ_HOOK MORQ_INDEX
# Exit 77 (skipped) when not root or when pure-ftpd is not installed: the
# upload pipe is machine-wide and only root may make it. Only one such test
# may run at a time (CTest holds a resource lock for it). ProFTPD is not
# tested the same way: Debian's proftpd-basic conflicts with pure-ftpd, so
# one machine holds only one of them.
set -euo pipefail
hook=$1 index=$2

skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root (pure-ftpd's upload pipe is root's)"
for p in /usr/sbin/pure-ftpd /usr/sbin/pure-uploadscript /usr/bin/pure-pw; do
  [ -x "$p" ] || skip "$p is not installed (apt-get install pure-ftpd)"
done
for p in curl openssl; do
  command -v $p >/dev/null || skip "$p is not installed"
done
command -v flock >/dev/null || skip "flock is not installed"
# The pipe is one for the machine, and test runs of several build trees may
# meet: one at a time, across all of them.
exec 9>/tmp/morq-pureftpd-test.lock
flock -w 90 9 || skip "another run of this test held the machine's lock for 90 s"
# Process names are cut to 15 characters in /proc/PID/comm.
for comm in /proc/[0-9]*/comm; do
  name=$(cat "$comm" 2>/dev/null) || continue
  case $name in pure-ftpd*|pure-uploadscri*) skip "another $name runs on this machine" ;; esac
done

work=$(mktemp -d /tmp/morq-pureftpd.XXXXXX)
server="" script=""
cleanup() {
  # Only the two processes this test started, by their ids.
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
  [ -n "$script" ] && kill "$script" 2>/dev/null && wait "$script" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  for f in "$work"/hook.out "$work"/MORQ.LOG "$work"/ftpd.out; do
    [ -f "$f" ] && { echo "--- $f"; cat "$f"; }
  done
  exit 1
}

chmod 755 "$work"
mkdir -p "$work"/home "$work"/index "$work"/ftp "$work"/quarantine
chown nobody:nogroup "$work"/ftp
printf '%s\r\n' "pure-ftpd test board" "$work/index" N 50 "$work/MORQ.LOG" N \
  "Upload declined: duplicates." >"$work"/home/MORQ.CFG
printf '[hook]\nquarantine = %s\n' "$work/quarantine" >"$work"/home/MORQ.INI

# The hook line: pure-uploadscript passes the upload's absolute path as $1.
cat >"$work"/hook.sh <<SH
#!/bin/sh
MORQ_HOME='$work/home' '$hook' --host pureftpd --report "json=$work/last.json" "\$1" >>'$work/hook.out' 2>&1
echo "exit \$? \$1" >>'$work/hook.out'
SH
chmod 755 "$work"/hook.sh

# One virtual user, its password as a crypt(3) MD5 line: pure-pw's own
# argon2 hashes cost seconds per login.
hash=$(openssl passwd -1 -salt morqtest secret)
echo "uploader:$hash:$(id -u nobody):$(id -g nobody)::$work/ftp/./::::::::::::" >"$work"/pure.passwd
pure-pw mkdb "$work"/pure.pdb -f "$work"/pure.passwd

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=$((20000 + $$ % 20000))
while listening "$port"; do port=$((port + 1)); done

# The script first: the server waits at start until someone reads the pipe.
timeout 90 /usr/sbin/pure-uploadscript -r "$work"/hook.sh >"$work"/script.out 2>&1 &
script=$!
timeout 60 /usr/sbin/pure-ftpd -S "127.0.0.1,$port" -4 -H -E -A -o -u 1 -p 40000:40999 \
  -l "puredb:$work/pure.pdb" >"$work"/ftpd.out 2>&1 &
server=$!
for _ in $(seq 100); do
  listening "$port" && break
  sleep 0.1
done
listening "$port" || fail "pure-ftpd did not start"

(cd "$work" && mkdir zips && cd zips && printf 'alpha\n' >A.TXT && printf 'beta\n' >B.TXT &&
  zip -q -X ../BASE.ZIP A.TXT B.TXT && cp ../BASE.ZIP ../DUP.ZIP)

upload() {
  curl -sS --max-time 30 -T "$1" --user uploader:secret "ftp://127.0.0.1:$port/" ||
    fail "upload of $1"
}
# The hook runs after the upload, asynchronously: wait for its line.
wait_hook() {
  for _ in $(seq 200); do
    grep -q "^exit .*$1\$" "$work"/hook.out 2>/dev/null && return 0
    sleep 0.1
  done
  fail "the hook did not run for $1"
}

upload "$work"/BASE.ZIP
wait_hook "/BASE.ZIP"
grep -q "^exit 0 .*/BASE.ZIP$" "$work"/hook.out || fail "BASE.ZIP was not accepted"
[ -f "$work"/ftp/BASE.ZIP ] || fail "the accepted upload was moved"
grep -q '"verdict":"accepted"' "$work"/last.json || fail "report of BASE.ZIP: $(cat "$work"/last.json)"
MORQ_HOME="$work"/home "$index" find "$work"/ftp/BASE.ZIP >"$work"/find.out 2>&1 ||
  fail "BASE.ZIP is not indexed: $(cat "$work"/find.out)"

upload "$work"/DUP.ZIP
wait_hook "/DUP.ZIP"
grep -q "^exit 1 .*/DUP.ZIP$" "$work"/hook.out || fail "DUP.ZIP was not declined"
[ -f "$work"/quarantine/DUP.ZIP ] || fail "the declined upload is not in the quarantine"
[ ! -e "$work"/ftp/DUP.ZIP ] || fail "the declined upload stayed in the FTP tree"
grep -q '"verdict":"declined-100"' "$work"/last.json || fail "report of DUP.ZIP: $(cat "$work"/last.json)"
grep -q "DUP.ZIP | uploader " "$work"/MORQ.LOG || fail "the log does not name the uploader"
leftover=$(ls -A "$work"/ftp)
[ "$leftover" = "BASE.ZIP" ] || fail "the FTP tree holds more than the upload: $leftover"

MORQ_HOME="$work"/home "$index" check >"$work"/check.out 2>&1 || fail "morq-index check: $(cat "$work"/check.out)"
echo "pure-ftpd: accepted upload kept and indexed, duplicate quarantined, index sound"
