#!/bin/sh
# Starts one PCBoard node under dosemu2. The tester gets dosemu's own
# environment, not the DOS SET variables: export its settings here.
# ~/.dosemu/.dosemurc of the BBS user (not root) needs:
#   $_unix_exec = "/usr/bin/morq"
#   $_lredir_paths = "/srv/bbs"
#   $_hdimage = "+0 /srv/bbs +1"      (D: = /srv/bbs)
export MORQ_DRIVE_D=/srv/bbs       # the same letter as inside the emulator
export MORQ_HOME=/srv/bbs/morq     # holds MORQ.CFG (and MORQ.INI)
exec dosemu -E 'D:\PCB\BOARD.BAT'
