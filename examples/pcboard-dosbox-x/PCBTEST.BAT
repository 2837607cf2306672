@ECHO OFF
REM PCBTEST.BAT for PCBoard under DOSBox-X; the Linux tester is started by
REM START (dosbox-x.conf: [dos] startcmd = true, starttranspath = false).
REM PCBoard passes %1 = the upload (a DOS name such as D:\PCB\UPLOAD\FOO.ZIP,
REM reached through MORQ_DRIVE_D) and %2 = UPLOAD or TEST.
REM DOSBox-X does not put the tester's exit code into ERRORLEVEL: the verdict
REM is in the files. A decline writes PCBFAIL.TXT and deletes PCBPASS.TXT.
REM START has no working directory of its own: sh changes to this node's
REM directory, where PCBFAIL.TXT, MORQ-DEL.LST and MORQ.TMP are written.
REM The quoting through START and sh is not tried here: test it once by
REM hand on your DOSBox-X.
REM A stale PCBFAIL.TXT would make this upload look declined.
IF EXIST PCBFAIL.TXT DEL PCBFAIL.TXT
SET MODE=UPLOAD
IF %2==TEST SET MODE=ZTEST
START /bin/sh -c "cd /srv/bbs/pcb/node1 && exec /usr/bin/morq %1 %MODE%"
IF EXIST PCBFAIL.TXT GOTO DECLINED
GOTO END
:DECLINED
REM Declined: PCBoard shows PCBFAIL.TXT to the caller.
:END
