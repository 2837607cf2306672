@ECHO OFF
REM PCBTEST.BAT for PCBoard under dosemu2; the Linux tester is started by UNIX.
REM PCBoard passes %1 = the upload (a DOS name such as D:\PCB\UPLOAD\FOO.ZIP,
REM reached through MORQ_DRIVE_D) and %2 = UPLOAD or TEST.
REM dosemu2 returns 0 or 192 in ERRORLEVEL, never the tester's code: the
REM verdict is in the files. A decline writes PCBFAIL.TXT and deletes
REM PCBPASS.TXT.
REM
REM The tester writes PCBFAIL.TXT, MORQ-DEL.LST and MORQ.TMP in its Linux
REM current directory: point it at this node's directory first.
UNIX -d /srv/bbs/pcb/node1
REM A stale PCBFAIL.TXT would make this upload look declined.
IF EXIST PCBFAIL.TXT DEL PCBFAIL.TXT
IF %2==TEST GOTO TEST
UNIX /usr/bin/morq %1 UPLOAD
GOTO DONE
:TEST
UNIX /usr/bin/morq %1 ZTEST
:DONE
IF EXIST PCBFAIL.TXT GOTO DECLINED
GOTO END
:DECLINED
REM Declined: PCBoard shows PCBFAIL.TXT to the caller.
:END
