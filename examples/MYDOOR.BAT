@ECHO OFF
RUNLINUX /srv/bbs/bin/zibrel-node1 MYDOOR
IF ERRORLEVEL 1 GOTO FAILED
IF NOT EXIST USERS.SYS GOTO FAILED
MYDOOR.EXE
RUNLINUX /srv/bbs/bin/zibrel-node1 /R
IF ERRORLEVEL 1 GOTO FAILED
GOTO END
:FAILED
ECHO Zibrel stopped; its message is on the lines above.
:END
