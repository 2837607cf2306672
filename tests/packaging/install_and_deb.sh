#!/usr/bin/env bash
# Builds the programs once more, unoptimised and statically linked, for a
# temporary install prefix; installs them there and runs the installed
# tester, which finds its configuration in PREFIX/etc/morq when it has none
# of its own; then packages the same build as a .deb and checks its files.
# Usage: install_and_deb.sh SOURCE_DIR WORK_DIR VERSION "PROGRAM;PROGRAM..."
set -euo pipefail
src=$1 work=$2 version=$3
IFS=';' read -r -a programs <<< "$4"
fail() { echo "FAILED: $*"; exit 1; }

rm -rf "$work"
mkdir -p "$work"
# The runs' directories sit in a short temporary path: an index file's name
# may be at most 64 characters.
run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
prefix=$work/prefix
build=$work/build
jobs=$(( $(nproc) > 4 ? 4 : $(nproc) ))
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=NoOpt -DMORQ_TESTS=OFF \
      -DMORQ_STATIC=ON -DCMAKE_INSTALL_PREFIX="$prefix" > "$work/configure.log" ||
  { cat "$work/configure.log"; fail "configure"; }
cmake --build "$build" -j"$jobs" > "$work/build.log" || { tail -30 "$work/build.log"; fail "build"; }
cmake --install "$build" > "$work/install.log" || { cat "$work/install.log"; fail "install"; }

# The programs, statically linked; the pages; the examples.
for p in "${programs[@]}"; do
  [ -x "$prefix/bin/$p" ] || fail "$prefix/bin/$p not installed"
  if readelf -d "$prefix/bin/$p" 2>/dev/null | grep -q NEEDED; then
    fail "$p is not linked statically"
  fi
done
pages=(man1/morq.1.gz man1/morq-index.1.gz man5/morq.cfg.5.gz)
[[ " ${programs[*]} " == *" morq-hook "* ]] && pages+=(man1/morq-hook.1.gz)
for m in "${pages[@]}"; do
  [ -s "$prefix/share/man/$m" ] || fail "manual page $m not installed"
done
zcat "$prefix/share/man/man1/morq.1.gz" | grep -q "morq $version" ||
  fail "morq(1) does not show version $version"
for e in MORQ.CFG MORQ.INI pcboard-dosemu2/PCBTEST.BAT pcboard-dosbox-x/PCBTEST.BAT \
         synchronet/file.ini glftpd/glftpd.conf proftpd/proftpd.conf pure-ftpd/morq-pure-ftpd; do
  [ -s "$prefix/share/doc/morq/$e" ] || fail "example $e not installed"
done
[ -x "$prefix/share/doc/morq/pure-ftpd/morq-pure-ftpd" ] || fail "the example scripts lost their mode"
[ "$("$prefix/bin/morq-index" --version)" = "morq-index $version" ] ||
  fail "morq-index --version: $("$prefix/bin/morq-index" --version)"
if [[ " ${programs[*]} " == *" morq-hook "* ]]; then
  "$prefix/bin/morq-hook" --version | grep -qx "morq-hook $version" ||
    fail "morq-hook --version: $("$prefix/bin/morq-hook" --version)"
fi

# The installed tester without a configuration of its own.
node=$run/node
mkdir -p "$node" "$run/index" "$run/empty-home"
printf 'Hello\r\n' > "$node/HELLO.TXT"
(cd "$node" && env -u MORQ_HOME "$prefix/bin/morq" HELLO.TXT UPLOAD > "$run/none.out") ||
  fail "run without configuration"
grep -qx "$prefix/bin/MORQ.CFG not found!!!" "$run/none.out" ||
  { cat "$run/none.out"; fail "no \"not found\" line for the program's own MORQ.CFG"; }

mkdir -p "$prefix/etc/morq"
printf '%s\r\n' "installed" "$run/index" "N" "50" "$run/MORQ.LOG" "N" "Declined." \
  > "$prefix/etc/morq/MORQ.CFG"
for home in unset "$run/empty-home"; do
  rm -f "$run/MORQ.LOG" "$run"/index/*
  if [ "$home" = unset ]; then
    (cd "$node" && env -u MORQ_HOME "$prefix/bin/morq" HELLO.TXT UPLOAD > "$run/run.out")
  else
    (cd "$node" && MORQ_HOME=$home "$prefix/bin/morq" HELLO.TXT UPLOAD > "$run/run.out")
  fi || fail "run with the machine's configuration (MORQ_HOME $home)"
  ! grep -q "not found" "$run/run.out" || { cat "$run/run.out"; fail "configuration not found"; }
  [ -s "$run/MORQ.LOG" ] || fail "no log written through $prefix/etc/morq/MORQ.CFG"
  [ -s "$run/index/MORQ.NDX" ] || fail "no index made through $prefix/etc/morq/MORQ.CFG"
done
# A configuration of the board's own wins over the machine's.
mkdir -p "$run/home" "$run/index2"
printf '%s\r\n' "own" "$run/index2" "N" "50" "$run/OWN.LOG" "N" "Declined." > "$run/home/MORQ.CFG"
(cd "$node" && MORQ_HOME=$run/home "$prefix/bin/morq" HELLO.TXT UPLOAD > /dev/null)
[ -s "$run/OWN.LOG" ] || fail "MORQ_HOME's configuration not used"
"$prefix/bin/morq-index" check > "$run/check.out" || { cat "$run/check.out"; fail "morq-index check"; }

# The shipped samples, comments and all, with the board's paths put in: the
# run reads them without a warning.
mkdir -p "$run/sample" "$run/sample-index"
doc=$prefix/share/doc/morq
awk -v idx="$run/sample-index" -v logfile="$run/SAMPLE.LOG" \
    'NR == 2 { print idx "\r"; next } NR == 5 { print logfile "\r"; next } { print }' \
    "$doc/MORQ.CFG" > "$run/sample/MORQ.CFG"
cp "$doc/MORQ.INI" "$run/sample/MORQ.INI"
(cd "$node" && MORQ_HOME=$run/sample "$prefix/bin/morq" HELLO.TXT UPLOAD > /dev/null 2> "$run/sample.err") ||
  fail "run with the sample configuration"
[ ! -s "$run/sample.err" ] || { cat "$run/sample.err"; fail "the samples give warnings"; }
grep -q "HELLO.TXT" "$run/SAMPLE.LOG" || fail "no log through the sample configuration"
rm -rf "$prefix/etc"

# Each FTP sample exactly as shipped: its MORQ.CFG and MORQ.INI with only
# the paths a sysop edits put in, the host's own line or wrapper as
# installed (naming the installed morq-hook), no MORQ_HOME. A ZIP is
# accepted; a 7z of the same files is caught (moved to the quarantine,
# or, for glFTPd, exit 2, which deletes it).
for e in pure-ftpd/MORQ.INI proftpd/MORQ.INI glftpd/MORQ.INI; do
  grep -q '^formats = .*7z' "$doc/$e" || fail "$e does not turn the archive kinds on"
done
grep -qx "exec $prefix/bin/morq-hook --host pureftpd \"\$1\"" "$doc/pure-ftpd/morq-pure-ftpd" ||
  fail "the installed pure-ftpd wrapper does not name $prefix/bin/morq-hook"
grep -q "exec $prefix/bin/morq-hook --host maximus" "$doc/maximus/morq-maximus" ||
  fail "the installed Maximus wrapper does not name $prefix/bin/morq-hook"
[ -x "$doc/pure-ftpd/morq-pure-ftpd" ] || fail "the installed wrapper lost its mode"
if command -v 7zz >/dev/null; then
  (cd "$run" && mkdir -p files && cd files && printf 'alpha\n' > A.TXT && printf 'beta\n' > B.TXT &&
    zip -q -X ../BASE.ZIP A.TXT B.TXT && 7zz a -bd ../DUP.7Z A.TXT B.TXT > /dev/null) ||
    fail "making the uploads"
  for host in pure-ftpd proftpd glftpd; do
    b=$run/$host
    mkdir -p "$b/index" "$b/ftp" "$b/quarantine"
    # Where the sample puts its files: the FTP samples under /srv/ftp-morq,
    # glFTPd's inside its chroot (/morq); the board's copy beside the
    # installed programs' system directory, or for glFTPd beside the hook.
    edit() { sed -e "s|/srv/ftp-morq|$b|g" -e "s|^/morq/|$b/|" "$doc/$host/$1"; }
    if [ "$host" = glftpd ]; then
      conf=$b/bin
      mkdir -p "$conf"
      cp "$prefix/bin/morq-hook" "$conf/morq-hook"
    else
      conf=$prefix/etc/morq
      mkdir -p "$conf"
    fi
    edit MORQ.CFG > "$conf/MORQ.CFG"
    edit MORQ.INI > "$conf/MORQ.INI"
    for up in BASE.ZIP DUP.7Z; do
      cp "$run/$up" "$b/ftp/$up"
      set +e
      case $host in
        pure-ftpd) (cd "$b" && env -u MORQ_HOME UPLOAD_VUSER=uploader "$doc/pure-ftpd/morq-pure-ftpd" "$b/ftp/$up") ;;
        proftpd)
          line=$(sed -n 's/^ *ExecOnCommand STOR,APPE //p' "$doc/proftpd/proftpd.conf")
          read -r -a words <<< "${line//%u/uploader}"
          [ "${words[0]}" = "$prefix/bin/morq-hook" ] || fail "proftpd.conf names ${words[0]}"
          (cd "$b" && env -u MORQ_HOME "${words[@]/\%f/$b/ftp/$up}") ;;
        glftpd)
          grep -qx 'post_check /bin/morq-hook \*' "$doc/glftpd/glftpd.conf" || fail "glftpd.conf's line"
          (cd "$b/ftp" && env -u MORQ_HOME USER=uploader "$conf/morq-hook" "$up" "$b/ftp" 00000000) ;;
      esac > "$b/$up.out" 2>&1
      echo "exit $?" >> "$b/$up.out"
      set -e
    done
    grep -qx "exit 0" "$b/BASE.ZIP.out" || { cat "$b/BASE.ZIP.out"; fail "$host: BASE.ZIP was not accepted"; }
    [ -f "$b/ftp/BASE.ZIP" ] || fail "$host: the accepted upload went"
    grep -q "A.TXT" "$b/MORQ.LOG" || fail "$host: no log through the sample's MORQ.CFG"
    if [ "$host" = glftpd ]; then
      grep -qx "exit 2" "$b/DUP.7Z.out" || { cat "$b/DUP.7Z.out"; fail "$host: the 7z duplicate was not declined"; }
    else
      [ -f "$b/quarantine/DUP.7Z" ] && [ ! -e "$b/ftp/DUP.7Z" ] ||
        { cat "$b/DUP.7Z.out"; fail "$host: the 7z duplicate is not in the quarantine"; }
    fi
    grep -q "Dup .*A.TXT" "$b/MORQ.LOG" || { cat "$b/MORQ.LOG"; fail "$host: the 7z's members are not duplicates"; }
    rm -rf "$prefix/etc"
  done
else
  echo "note: 7zz is missing (apt-get install 7zip): the FTP samples are not run"
fi

# The .deb of the same build.
if ! command -v dpkg-deb >/dev/null || ! command -v cpack >/dev/null; then
  echo "SKIPPED: dpkg-deb or cpack is missing (apt-get install dpkg-dev): the .deb is not built"
  exit 77
fi
(cd "$build" && timeout 300 cpack -G DEB > "$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$build"/morq_"$version"_*.deb)
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||; s|/$||' | sort > "$work/deb.list"
rel=${prefix#/}
want=()
for p in "${programs[@]}"; do want+=("$rel/bin/$p"); done
for m in "${pages[@]}"; do want+=("$rel/share/man/$m"); done
want+=("$rel/share/doc/morq/MORQ.CFG" "$rel/share/doc/morq/MORQ.INI"
       "$rel/share/doc/morq/pcboard-dosemu2/PCBTEST.BAT" "$rel/share/doc/morq/synchronet/file.ini")
for f in "${want[@]}"; do
  grep -qx "$f" "$work/deb.list" || { cat "$work/deb.list"; fail "$f missing from the .deb"; }
done
# Nothing outside the prefix: no configuration file, nothing for the index.
if grep -v "^${rel%%/*}" "$work/deb.list" | grep -q .; then
  cat "$work/deb.list"; fail "files outside the prefix in the .deb"
fi
info=$(dpkg-deb -f "$deb" Package Version Architecture)
grep -qx "Package: morq" <<< "$info" || fail "package name: $info"
grep -qx "Version: $version" <<< "$info" || fail "package version: $info"
dpkg-deb -f "$deb" Depends | grep -qw unzip ||
  fail "the package does not depend on unzip: $(dpkg-deb -f "$deb" Depends)"
[ -z "$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E 'conffiles|[pr](re|ost)(inst|rm)')" ] ||
  fail "the package has maintainer scripts or conffiles: removing it would leave something behind"
echo "installed, ran and packaged: $deb"
