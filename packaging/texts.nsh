; Every text that the pages and boxes show, in one place. Most name what
; the run found: $OldVersion and $OldDir, the install before; $INSTDIR, the
; folder chosen; and, where the text says so, the registers that the code
; using it sets.

; The pages of the installer. $0: the TEXT_VERB_* of the case; $2: "" or
; TEXT_WHICH_IT_MAKES.
!define TEXT_WELCOME_FRESH "Setup will install ${PRODUCT} ${VERSION} for your Windows account \
    only; it needs no administrator rights. The next page shows the folder that it goes in, which \
    you can change.$\r$\n$\r$\nClick Next to continue."
!define TEXT_WELCOME_IN_PLACE "${PRODUCT} $OldVersion is installed in$\r$\n$OldDir$\r$\n$\r$\n\
    Setup will $0."
; $0: "" or TEXT_THE_OLDER.
!define TEXT_WELCOME_MOVE "${PRODUCT} $OldVersion is installed in$\r$\n$OldDir$\r$\n$\r$\n\
    Setup will install $0${VERSION} in$\r$\n$INSTDIR$\r$\nand, once it is complete there, remove \
    $OldVersion from where it is now."
!define TEXT_WELCOME_CLOSE_FIRST "$\r$\n$\r$\nClose ${PRODUCT} before you go on: it cannot be \
    replaced while it runs, and Setup will ask you to close it if it is still running.\
    $\r$\n$\r$\nClick Next to continue."
!define TEXT_THE_OLDER "the older "
!define TEXT_VERB_REPAIR "install it again over itself, which repairs it"
!define TEXT_VERB_UPGRADE "upgrade it to ${VERSION}"
!define TEXT_VERB_DOWNGRADE "replace it with the older ${VERSION}"
!define TEXT_WHICH_IT_MAKES ", which it makes"
!define TEXT_FOLDER_FRESH "Setup will install ${PRODUCT} ${VERSION} in this folder$2. To install \
    it in another one, type it or click Browse. Click Install to start."
!define TEXT_FOLDER_IN_PLACE "${PRODUCT} $OldVersion is installed in this folder, and Setup will \
    $0. If you choose another folder, Setup installs ${PRODUCT} there, then removes it from \
    $OldDir. Click Install to start."
!define TEXT_FOLDER_MOVE "Setup will install ${PRODUCT} ${VERSION} in this folder$2, then remove \
    ${PRODUCT} $OldVersion from $OldDir. Click Install to start."
; The details and the status line, which is one line.
!define TEXT_STATUS_FILES "Copying the files of ${PRODUCT} ${VERSION}"
!define TEXT_STATUS_SHORTCUT "Writing the Start menu shortcut"
!define TEXT_STATUS_ENTRY "Writing the installed-programs entry"
!define TEXT_REMOVING_OLD "Removing ${PRODUCT} $OldVersion from $OldDir"
; The Finish page.
!define TEXT_FINISH_INSTALLED "${PRODUCT} ${VERSION} has been installed in$\r$\n$INSTDIR\
    $\r$\n$\r$\nClick Finish to close Setup."
!define TEXT_FINISH_MOVED "${PRODUCT} ${VERSION} has been installed in$\r$\n$INSTDIR$\r$\n\
    and ${PRODUCT} $OldVersion removed from$\r$\n$OldDir$\r$\n$\r$\nClick Finish to close Setup."
!define TEXT_FINISH_REPAIRED "${PRODUCT} ${VERSION} has been repaired in$\r$\n$INSTDIR\
    $\r$\n$\r$\nClick Finish to close Setup."
!define TEXT_FINISH_UPGRADED "${PRODUCT} has been upgraded from $OldVersion to ${VERSION} in\
    $\r$\n$INSTDIR$\r$\n$\r$\nClick Finish to close Setup."
!define TEXT_FINISH_REPLACED "${PRODUCT} $OldVersion has been replaced with the older ${VERSION} \
    in$\r$\n$INSTDIR$\r$\n$\r$\nClick Finish to close Setup."
; The page of an install that stopped: its header, and its one button.
!define TEXT_ABORTED_NOTHING_LEFT "Nothing of this install was left on the computer."
!define TEXT_ABORTED_OLD_KEPT "${PRODUCT} $OldVersion is still installed, as it was."
!define TEXT_ABORTED_UPGRADE "${PRODUCT} $OldVersion is still listed: run Setup again to finish."
!define TEXT_CLOSE_BUTTON "&Close"

; The installer's boxes. $5: what follows /D= on the command line.
!define TEXT_ARGUMENT_UNREAD "Setup cannot read the folder in$\r$\n$5$\r$\n$\r$\nIt takes /D= as \
    the last argument, with a full path and without quotes, even with spaces:$\r$\n\
    /D=D:\My Games\${PRODUCT}$\r$\n$\r$\nNothing was changed."
!define TEXT_ARGUMENT_SWITCHES "Setup takes everything after /D= as the folder, switches too:\
    $\r$\n$5$\r$\n$\r$\nPut /D= last, after every switch:$\r$\n/S /D=D:\My Games\${PRODUCT}\
    $\r$\n$\r$\nNothing was changed."
!define TEXT_DOWNGRADE_QUESTION "${PRODUCT} $OldVersion is installed. This Setup is of an older \
    version, ${VERSION}.$\r$\n$\r$\nReplace $OldVersion with ${VERSION}?"
; A folder that Setup cannot use, on leaving the folder page and with /D=.
; $0: the file in the way; $2, $3: the folder's length and the longest one
; taken; $R1: a file of the program's name.
!define TEXT_FOLDER_NETWORK "$INSTDIR$\r$\n$\r$\nis on a network share. Setup installs on a \
    drive of this computer only: from a share, ${PRODUCT}, its Start menu shortcut and its \
    uninstaller would work only while the share is there. Choose another folder."
!define TEXT_FOLDER_NOT_FULL "$INSTDIR$\r$\n$\r$\nis not a full path of a folder. Type one with \
    its drive, such as C:\Games\${PRODUCT}. Choose another folder."
!define TEXT_FOLDER_TOO_LONG "$INSTDIR$\r$\n$\r$\nis $2 characters long, too long: Windows \
    starts no program, the uninstaller among them, from a folder of more than $3. Choose another \
    folder."
!define TEXT_FOLDER_HOLDS_FILES "$INSTDIR$\r$\n$\r$\nholds $R1 already, which no install of \
    ${PRODUCT} put there (a copy from the zip, say). Setup does not install over files of \
    yours: move them away first. Choose another folder."
!define TEXT_FOLDER_BELOW_A_FILE "${PRODUCT} cannot be installed in$\r$\n$INSTDIR$\r$\n$\r$\n\
    The file $0 is in the way. Choose another folder."
!define TEXT_FOLDER_UNWRITABLE "${PRODUCT} cannot be installed in$\r$\n$INSTDIR$\r$\n$\r$\n\
    Setup may not make that folder or write there. Choose another folder."
!define TEXT_FOLDER_NO_SPACE "There is not enough free space for ${PRODUCT} in$\r$\n$INSTDIR\
    $\r$\n$\r$\nMake room there, or choose another folder."
; What stopped the install: in short on the status line, whole in the box.
!define TEXT_STOPPED_FOLDER "Stopped: Setup cannot install in this folder."
!define TEXT_STOPPED_OLD "Stopped: ${PRODUCT} $OldVersion could not be removed."
!define TEXT_FAILED_OLD "${PRODUCT} $OldVersion could not be removed from $OldDir; what Setup \
    had installed in $INSTDIR was taken back."
!define TEXT_STOPPED_UNINSTALLER "Stopped: the uninstaller could not be written."
!define TEXT_FAILED_UNINSTALLER "$INSTDIR\${UNINSTALLER} could not be written."
!define TEXT_STOPPED_SHORTCUT "Stopped: the Start menu shortcut could not be written."
!define TEXT_FAILED_SHORTCUT "The Start menu shortcut $SMPROGRAMS\${PRODUCT}.lnk could not be \
    written."
!define TEXT_STOPPED_ENTRY "Stopped: the installed-programs entry could not be written."
!define TEXT_FAILED_ENTRY "The installed-programs entry HKCU\${UNINSTALL_KEY} could not be \
    written."

; Both programs' boxes. $R0: the running program.
!define TEXT_BUSY "Setup or the uninstaller of ${PRODUCT} is running already.$\r$\n$\r$\n\
    Finish or cancel it, then start this one again. Nothing was changed."
!define TEXT_IN_USE "${PRODUCT} is running from$\r$\n$R0$\r$\n$\r$\nClose ${PRODUCT}, then click \
    Retry.$\r$\nCancel leaves ${PRODUCT} as it is."
!define TEXT_IN_USE_DETAIL "${PRODUCT} is running; nothing was changed."

; The uninstaller's.
!define TEXT_UNINSTALL_CONFIRM "${PRODUCT} will be removed from the folder below. Close \
    ${PRODUCT} first: it cannot be removed while it runs. Click Uninstall to start."
!define TEXT_NOT_INSTALLED "${PRODUCT} is not installed in $INSTDIR."
!define TEXT_STOPPED_REMOVE_FILE "Stopped: a file of ${PRODUCT} could not be removed."
!define TEXT_FAILED_REMOVE_FILE "A file of ${PRODUCT} in $INSTDIR or its Start menu shortcut \
    could not be removed."
; $R7: the uninstaller's own file.
!define TEXT_STOPPED_REMOVE_SELF "Stopped: the uninstaller could not be removed."
!define TEXT_FAILED_REMOVE_SELF "$R7 could not be removed."
!define TEXT_STOPPED_REMOVE_ENTRY "Stopped: the installed-programs entry could not be removed."
!define TEXT_FAILED_REMOVE_ENTRY "The installed-programs entry HKCU\${UNINSTALL_KEY} could not \
    be removed."
