; The installer's functions, each before what calls it: reading the command
; line and the install there is, checking a folder, the pages, and taking
; back what a Setup that stops has made.

; Where the text in $R1 comes first in $R0, matched case for case, in $R2;
; -1 if nowhere.
Function Find
    StrLen $R3 $R1
    StrLen $R4 $R0
    StrCpy $R2 0
    ${Do}
        ${If} $R2 > $R4
            StrCpy $R2 -1
            Return
        ${EndIf}
        StrCpy $R5 $R0 $R3 $R2
        ${If} $R5 S== $R1
            Return
        ${EndIf}
        IntOp $R2 $R2 + 1
    ${Loop}
FunctionEnd

; A folder given in full (with its drive, or a share), in VAR, as Windows
; reads it; any other as it is. Handed to the call in a register: written
; into its text, a quote in the folder (a quoted /D=) breaks the call, and
; NSIS 3.11 crashes on it.
!macro FULL_PATH VAR
    StrCpy $R6 ${VAR} 1 1
    StrCpy $R7 ${VAR} 2
    ${If} $R6 == ":"
    ${OrIf} $R7 == "\\"
    ${OrIf} $R7 == "//"
        StrCpy $R6 ${VAR}
        System::Call 'kernel32::GetFullPathNameW(w R6, i ${NSIS_MAX_STRLEN}, w .R7, p 0) i .R8'
        ${If} $R8 > 0
        ${AndIf} $R8 < ${NSIS_MAX_STRLEN}
            StrCpy ${VAR} $R7
        ${EndIf}
    ${EndIf}
    !insertmacro TRIM_FOLDER ${VAR}
!macroend

; A /D= that NSIS did not take (quoted, lower case, not a full path) would
; leave the folder it names unused, and the install would go elsewhere: it
; ends with EXIT_FAILED instead, before anything is changed. NSIS takes
; " /D=" only unquoted, with the rest of the line as the folder, and cuts it
; off $CMDLINE; the command line as started still holds it. A switch after
; it is part of the folder for NSIS: refused too, and with /S among it
; silently, as the script that wrote it expects.
Function CheckFolderArgument
    System::Call 'kernel32::GetCommandLineW() w .r0'
    ; Past the program's name.
    StrCpy $1 $0 1
    ${If} $1 == '"'
        StrCpy $2 '"'
        StrCpy $3 1
    ${Else}
        StrCpy $2 " "
        StrCpy $3 0
    ${EndIf}
    StrLen $4 $0
    ${Do}
        ${If} $3 >= $4
            ${Break}
        ${EndIf}
        StrCpy $1 $0 1 $3
        IntOp $3 $3 + 1
    ${LoopUntil} $1 == $2
    ; With the space before the arguments, which NSIS looks for.
    StrCpy $0 $0 "" $3
    StrCpy $0 " $0"
    ; The first "/D=", in any case.
    StrLen $4 $0
    StrCpy $3 0
    ${Do}
        ${If} $3 >= $4
            Return
        ${EndIf}
        StrCpy $1 $0 3 $3
        ${If} $1 == "/D="
            ${Break}
        ${EndIf}
        IntOp $3 $3 + 1
    ${Loop}
    StrCpy $5 $0 "" $3
    IntOp $3 $3 - 1
    StrCpy $1 $0 1 $3
    StrCpy $2 $5 "" 3
    !insertmacro TRIM_FOLDER $2
    StrCpy $6 $5 3
    StrCpy $R0 $2
    StrCpy $R1 " /"
    Call Find
    ${If} $R2 >= 0
        StrCpy $R0 "$2 "
        StrCpy $R1 " /S "
        Call Find
        ${If} $R2 >= 0
            SetSilent silent
        ${EndIf}
        MessageBox MB_OK|MB_ICONSTOP "${TEXT_ARGUMENT_SWITCHES}" /SD IDOK
        SetErrorLevel ${EXIT_FAILED}
        Quit
    ${EndIf}
    ; A full path that NSIS did not take as it is written (with forward
    ; slashes, say) is the folder that Windows reads in it.
    !insertmacro FULL_PATH $2
    StrCpy $7 $2 2 1
    StrCpy $8 $2 2
    ${If} $1 == " "
    ${AndIf} $6 S== "/D="
        ${If} $7 == ":\"
        ${OrIf} $8 == "\\"
            StrCpy $INSTDIR $2
            Return
        ${EndIf}
    ${EndIf}
    MessageBox MB_OK|MB_ICONSTOP "${TEXT_ARGUMENT_UNREAD}" /SD IDOK
    SetErrorLevel ${EXIT_FAILED}
    Quit
FunctionEnd

; The folder as Windows reads it, to be compared and recorded so: a full path
; with forward slashes, "." or ".." parts is the folder that it names.
Function FullFolder
    !insertmacro FULL_PATH $INSTDIR
FunctionEnd

Function ReadInstalled
    ReadRegStr $OldDir HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ReadRegStr $OldVersion HKCU "${UNINSTALL_KEY}" "DisplayVersion"
    !insertmacro TRIM_FOLDER $OldDir
    StrCpy $Relation ""
    ${If} $OldDir != ""
        ${VersionCompare} $OldVersion "${VERSION}" $Relation
    ${EndIf}
FunctionEnd

!macro FILE_IN_THE_WAY NAME
    ${If} $R0 == ""
    ${AndIf} ${FileExists} "$INSTDIR\${NAME}"
        StrCpy $R0 "${TEXT_FOLDER_HOLDS_FILES}"
    ${EndIf}
!macroend

; What is wrong with $INSTDIR as the install folder, in $R0; "" if nothing.
; Nothing is changed: the folders made to try it go again.
Function FolderProblem
    StrCpy $R0 ""
    StrCpy $0 $INSTDIR 2
    StrCpy $1 $INSTDIR 2 1
    StrLen $2 $INSTDIR
    ; The longest path that the install writes is the uninstaller's.
    StrLen $3 "\${UNINSTALLER}"
    IntOp $3 ${LONGEST_PATH} - $3
    ${If} $0 == "\\"
        StrCpy $R0 "${TEXT_FOLDER_NETWORK}"
    ${ElseIf} $1 != ":\"
    ${OrIf} $2 <= 3
        StrCpy $R0 "${TEXT_FOLDER_NOT_FULL}"
    ${ElseIf} $2 > $3
        StrCpy $R0 "${TEXT_FOLDER_TOO_LONG}"
    ${ElseIf} $INSTDIR != $OldDir
        ; Files of the program's names that no install of it put there: a
        ; portable copy, say, which a take-back would remove.
        !insertmacro PROGRAM_FILES FILE_IN_THE_WAY
    ${EndIf}
    ${If} $R0 != ""
        Return
    ${EndIf}
    ; Made, as the install makes it, and written, then the folders made go.
    StrCpy $0 $INSTDIR
    StrCpy $3 ""
    ${Do}
        ${If} ${FileExists} "$0\*.*"
            ${Break}
        ${EndIf}
        ${If} ${FileExists} $0
            StrCpy $R0 "${TEXT_FOLDER_BELOW_A_FILE}"
            Return
        ${EndIf}
        StrCpy $3 $0
        ${GetParent} $0 $0
    ${LoopUntil} $0 == ""
    ClearErrors
    CreateDirectory $INSTDIR
    StrCpy $4 ""
    ${If} ${FileExists} "$INSTDIR\*.*"
        GetTempFileName $4 $INSTDIR
    ${EndIf}
    ${If} $4 == ""
        StrCpy $R0 "${TEXT_FOLDER_UNWRITABLE}"
    ${Else}
        Delete $4
    ${EndIf}
    StrCpy $4 $MadeFolder
    StrCpy $MadeFolder $3
    Call RemoveMadeFolders
    StrCpy $MadeFolder $4
FunctionEnd

; A newer install is replaced only when the user says so (at the pages, No
; by default; silently never: a script that means it uninstalls first).
Function RefuseDowngrade
    ${If} $Relation == 1
    ${AndIf} $OldVersion != $DowngradeAgreed
        MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "${TEXT_DOWNGRADE_QUESTION}" \
            /SD IDNO IDYES downgrade
        SetErrorLevel ${EXIT_DOWNGRADE}
        Quit
      downgrade:
        StrCpy $DowngradeAgreed $OldVersion
    ${EndIf}
FunctionEnd

; The space that the install takes, for the folder page: NSIS counts every
; File of the section, both widths' programs among them, and not the
; uninstaller, which is written, not unpacked. Its size is measured by
; writing it once into the plug-ins folder, which goes when Setup ends.
Function SpaceRequired
    InitPluginsDir
    StrCpy $1 0
    WriteUninstaller "$PLUGINSDIR\${UNINSTALLER}"
    ClearErrors
    FileOpen $0 "$PLUGINSDIR\${UNINSTALLER}" r
    ${IfNot} ${Errors}
        FileSeek $0 0 END $1
        FileClose $0
    ${EndIf}
    Delete "$PLUGINSDIR\${UNINSTALLER}"
    IntOp $1 $1 + 1023
    IntOp $1 $1 / 1024
    IntOp $1 $1 + ${KB_BESIDE}
    ${If} ${RunningX64}
        IntOp $1 $1 + ${KB_X86_64}
    ${Else}
        IntOp $1 $1 + ${KB_I686}
    ${EndIf}
    SectionSetSize 0 $1
FunctionEnd

Function .onInit
    !insertmacro TRIM_FOLDER $INSTDIR
    Call CheckFolderArgument
    Call FullFolder
    Call OneAtATime
    Call ReadInstalled
    Call RefuseDowngrade
    ${IfNot} ${Silent}
        Call SpaceRequired
    ${EndIf}
FunctionEnd

; What the install does to the installed copy, for the pages, in $0.
Function InstallVerb
    ${If} $Relation == 0
        StrCpy $0 "${TEXT_VERB_REPAIR}"
    ${ElseIf} $Relation == 2
        StrCpy $0 "${TEXT_VERB_UPGRADE}"
    ${Else}
        StrCpy $0 "${TEXT_VERB_DOWNGRADE}"
    ${EndIf}
FunctionEnd

; Made each time the page is shown: Back from the folder page may come with
; another folder.
Function WelcomePre
    !insertmacro TRIM_FOLDER $INSTDIR
    ${If} $OldDir == ""
        StrCpy $WelcomeText "${TEXT_WELCOME_FRESH}"
        Return
    ${EndIf}
    ${If} $OldDir == $INSTDIR
        Call InstallVerb
        StrCpy $WelcomeText "${TEXT_WELCOME_IN_PLACE}"
    ${Else}
        StrCpy $0 ""
        ${If} $Relation == 1
            StrCpy $0 "${TEXT_THE_OLDER}"
        ${EndIf}
        StrCpy $WelcomeText "${TEXT_WELCOME_MOVE}"
    ${EndIf}
    StrCpy $WelcomeText "$WelcomeText${TEXT_WELCOME_CLOSE_FIRST}"
FunctionEnd

; The folder page's text, for the folder in its field ($INSTDIR): into
; $DirectoryText, and onto the page while it is shown.
Function DirectoryText
    StrCpy $1 $INSTDIR
    !insertmacro TRIM_FOLDER $1
    StrCpy $2 ""
    ${IfNot} ${FileExists} "$1\*.*"
        StrCpy $2 "${TEXT_WHICH_IT_MAKES}"
    ${EndIf}
    ${If} $OldDir == ""
        StrCpy $DirectoryText "${TEXT_FOLDER_FRESH}"
    ${ElseIf} $OldDir == $1
        Call InstallVerb
        StrCpy $DirectoryText "${TEXT_FOLDER_IN_PLACE}"
    ${Else}
        StrCpy $DirectoryText "${TEXT_FOLDER_MOVE}"
    ${EndIf}
    ${If} $OnFolderPage == 1
        SendMessage $mui.DirectoryPage.Text ${WM_SETTEXT} 0 "STR:$DirectoryText"
    ${EndIf}
FunctionEnd

Function DirectoryPre
    StrCpy $OnFolderPage 0
    Call DirectoryText
FunctionEnd

; The page adds a backslash to the folder it shows; the user sees the folder
; as it is written everywhere else.
Function DirectoryShow
    !insertmacro TRIM_FOLDER $INSTDIR
    SendMessage $mui.DirectoryPage.Directory ${WM_SETTEXT} 0 "STR:$INSTDIR"
    StrCpy $OnFolderPage 1
FunctionEnd

; Called as the user types or browses: the text follows the folder.
Function .onVerifyInstDir
    Call DirectoryText
FunctionEnd

; Nothing is installed into a folder that Setup cannot use: the page stays,
; with a message. NSIS's own check of the space (verified on leaving) comes
; here too, rather than leaving Install greyed out without a word.
Function DirectoryLeave
    Call FullFolder
    Call FolderProblem
    GetInstDirError $0
    ${If} $R0 == ""
    ${AndIf} $0 = 2
        StrCpy $R0 "${TEXT_FOLDER_NO_SPACE}"
    ${EndIf}
    ${If} $R0 != ""
        MessageBox MB_OK|MB_ICONEXCLAMATION "$R0"
        Abort
    ${EndIf}
    StrCpy $OnFolderPage 0
FunctionEnd

; What this run made goes again, so that a Setup that stops leaves what was
; there before it: run before the page of a stopped install shows, and once.
; A file of the program's names is the run's own, since Setup takes no
; folder that held one but the installed copy's, which is never taken back.
!macro TAKE_BACK_FILE NAME
    Delete "$INSTDIR\${NAME}"
!macroend
Function TakeBack
    ${If} $TakeBack != 1
        Return
    ${EndIf}
    StrCpy $TakeBack 0
    SetOutPath "$TEMP"
    ${If} $WroteFiles == 1
        !insertmacro PROGRAM_FILES TAKE_BACK_FILE
    ${EndIf}
    ${If} $WroteShortcut == 1
        Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    ${EndIf}
    ${If} $WroteEntry == 1
        DeleteRegKey HKCU "${UNINSTALL_KEY}"
        DeleteRegKey HKCU "${RECORDS_KEY}"
        ${If} $MadeUninstallList == 1
            DeleteRegKey /ifempty HKCU "${UNINSTALL_LIST}"
        ${EndIf}
    ${EndIf}
    Call RemoveMadeFolders
    SetDetailsPrint both
    DetailPrint "$AbortedText"
FunctionEnd

; Stops the install, as FAIL_IF_ERRORS does, once what it made has gone.
!macro STOP_IF_ERRORS SHORT WHAT
    ${If} ${Errors}
        Call TakeBack
        SetErrors
    ${EndIf}
    !insertmacro FAIL_IF_ERRORS "${SHORT}" "${WHAT}"
!macroend

; Removes the install in $OldDir through its own uninstaller, run from a copy
; so that it can delete itself, and waits for it: one copy, one entry.
Function RemoveOldCopy
    ${IfNot} ${FileExists} "$OldDir\${UNINSTALLER}"
        ; Nothing left there to run; the entry is written over.
        Return
    ${EndIf}
    DetailPrint "${TEXT_REMOVING_OLD}"
    InitPluginsDir
    CopyFiles /SILENT /FILESONLY "$OldDir\${UNINSTALLER}" "$PLUGINSDIR\old-uninstall.exe"
    ; What became of each step is read from the files: testing the error flag
    ; clears it.
    ClearErrors
    ${IfNot} ${FileExists} "$PLUGINSDIR\old-uninstall.exe"
        SetErrors
    ${Else}
        ; This one holds the lock for it.
        System::Call 'kernel32::SetEnvironmentVariableW(w "${LOCK_HELD_BY_PARENT}", w "1")'
        ExecWait '"$PLUGINSDIR\old-uninstall.exe" /S _?=$OldDir' $0
        System::Call 'kernel32::SetEnvironmentVariableW(w "${LOCK_HELD_BY_PARENT}", p 0)'
        Delete "$PLUGINSDIR\old-uninstall.exe"
        ClearErrors
        ${If} $0 != 0
        ${OrIf} ${FileExists} "$OldDir\${PROGRAM}"
            SetErrors
        ${EndIf}
    ${EndIf}
    !insertmacro STOP_IF_ERRORS "${TEXT_STOPPED_OLD}" "${TEXT_FAILED_OLD}"
FunctionEnd

; A Setup that stops has taken back what it made by now (TakeBack), but
; for what NSIS stops itself (a file it cannot write); the one button left
; closes Setup.
Function InstFilesLeave
    ${If} ${Abort}
        Call TakeBack
        GetDlgItem $0 $HWNDPARENT 2
        SendMessage $0 ${WM_SETTEXT} 0 "STR:${TEXT_CLOSE_BUTTON}"
    ${EndIf}
FunctionEnd

Function .onInstFailed
    Call TakeBack
FunctionEnd

!macro INSTALL_FILE NAME
    !if "${NAME}" == "${PROGRAM}"
        ${If} ${RunningX64}
            File "${STAGE}\x86_64\${NAME}"
        ${Else}
            File "${STAGE}\i686\${NAME}"
        ${EndIf}
    !else if "${NAME}" == "${UNINSTALLER}"
        ClearErrors
        WriteUninstaller "$INSTDIR\${NAME}"
        !insertmacro STOP_IF_ERRORS "${TEXT_STOPPED_UNINSTALLER}" "${TEXT_FAILED_UNINSTALLER}"
    !else
        File "${STAGE}\${NAME}"
    !endif
!macroend
