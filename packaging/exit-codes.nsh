; The exit codes of the installer and the uninstaller, as docs/install.md
; gives them. Installer and uninstaller say "done" and end with 0 only when
; every file is as they say; a package manager or a script reads the exit
; code alone.
;   0  done
;   1  cancelled by the user on a page (NSIS's own code)
;   2  anything else failed, and the message or the status line says what
;      (NSIS ends with 2 itself when it cannot start)
;   3  KORVEL is running from the install folder; nothing was changed
;   4  a newer KORVEL is installed and was kept; nothing was changed
;   5  another Setup or uninstall of KORVEL is running for this user;
;      nothing was changed
!define EXIT_FAILED 2
!define EXIT_IN_USE 3
!define EXIT_DOWNGRADE 4
!define EXIT_BUSY 5
