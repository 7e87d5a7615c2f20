; What the installer and the uninstaller share: each function here is made
; twice, the second time with "un." for the uninstaller.

; A folder as the pages show it and as it is compared: without a trailing
; backslash (InstallDirRegKey adds one), but C:\ stays C:\.
!macro TRIM_FOLDER VAR
    ${Do}
        StrCpy $R9 ${VAR} "" -1
        StrLen $R8 ${VAR}
        ${If} $R9 != "\"
        ${OrIf} $R8 <= 3
            ${Break}
        ${EndIf}
        StrCpy ${VAR} ${VAR} -1
    ${Loop}
!macroend

; One Setup or uninstall at a time for each user: a second one would act on
; what the first read before it changed (two copies, an entry naming the
; other). A mutex of the user's session, named with the user's SID, held
; until the program ends; ends with EXIT_BUSY if another holds it.
!macro ONE_AT_A_TIME_FUNCTION UN
Function ${UN}OneAtATime
    ReadEnvStr $0 ${LOCK_HELD_BY_PARENT}
    ${If} $0 == 1
        Return
    ${EndIf}
    StrCpy $3 ""
    System::Call 'advapi32::OpenProcessToken(p -1, i 8, *p .r1) i .r0'
    ${If} $0 <> 0
        System::Call 'advapi32::GetTokenInformation(p r1, i 1, p 0, i 0, *i .r2)'
        System::Alloc $2
        Pop $4
        System::Call 'advapi32::GetTokenInformation(p r1, i 1, p r4, i r2, *i .r2) i .r0'
        ${If} $0 <> 0
            ; TOKEN_USER starts with the pointer to the SID.
            System::Call '*$4(p .r5)'
            System::Call 'advapi32::ConvertSidToStringSidW(p r5, *p .r6) i .r0'
            ${If} $0 <> 0
                System::Call 'kernel32::lstrcpynW(w .r3, p r6, i ${NSIS_MAX_STRLEN})'
                System::Call 'kernel32::LocalFree(p r6)'
            ${EndIf}
        ${EndIf}
        System::Free $4
        System::Call 'kernel32::CloseHandle(p r1)'
    ${EndIf}
    System::Call 'kernel32::CreateMutexW(p 0, i 0, w "Local\${PRODUCT}-Setup-$3") p .r0 ?e'
    Pop $1
    ; Not made, or made before by another: access denied is one made by
    ; someone this user may not open.
    ${If} $0 P= 0
    ${OrIf} $1 = ${ERROR_ALREADY_EXISTS}
        MessageBox MB_OK|MB_ICONSTOP "${TEXT_BUSY}" /SD IDOK
        SetErrorLevel ${EXIT_BUSY}
        Quit
    ${EndIf}
FunctionEnd
!macroend
!insertmacro ONE_AT_A_TIME_FUNCTION ""
!insertmacro ONE_AT_A_TIME_FUNCTION "un."

; Whether a running program holds FILE (its path in $R0): a running program's
; file cannot be opened for writing, whatever the opener shares. Its window
; title proves nothing (a portable copy from another folder has the same),
; nor can a rename (Windows lets a running program be renamed). Gives 1 or 0
; in $R1.
!macro HELD_FUNCTION UN
Function ${UN}Held
    StrCpy $R1 0
    ${If} ${FileExists} $R0
        System::Call 'kernel32::CreateFileW(w R0, i ${GENERIC_WRITE}, \
            i ${FILE_SHARE_READ}|${FILE_SHARE_WRITE}|${FILE_SHARE_DELETE}, p 0, i 3, i 0, p 0) \
            p .R2 ?e'
        Pop $R3
        ${If} $R2 P<> ${INVALID_HANDLE_VALUE}
            System::Call 'kernel32::CloseHandle(p R2)'
        ${ElseIf} $R3 = ${ERROR_SHARING_VIOLATION}
            StrCpy $R1 1
        ${EndIf}
    ${EndIf}
FunctionEnd
!macroend
!insertmacro HELD_FUNCTION ""
!insertmacro HELD_FUNCTION "un."

; Asks until the program in $R0 is not running, or ends with EXIT_IN_USE:
; at once when silent, on Cancel otherwise. Before anything is changed.
!macro WAIT_CLOSED_FUNCTION UN
Function ${UN}WaitClosed
    ${Do}
        Call ${UN}Held
        ${If} $R1 == 0
            Return
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${TEXT_IN_USE}" /SD IDCANCEL IDRETRY retry
        DetailPrint "${TEXT_IN_USE_DETAIL}"
        SetErrorLevel ${EXIT_IN_USE}
        Quit
      retry:
    ${Loop}
FunctionEnd
!macroend
!insertmacro WAIT_CLOSED_FUNCTION ""
!insertmacro WAIT_CLOSED_FUNCTION "un."

; The empty folders from $INSTDIR up to $MadeFolder, which the install made:
; none if $MadeFolder does not hold $INSTDIR, and none above one that is not
; empty.
!macro REMOVE_MADE_FOLDERS_FUNCTION UN
Function ${UN}RemoveMadeFolders
    StrLen $0 $MadeFolder
    StrCpy $1 $INSTDIR $0
    StrCpy $2 $INSTDIR 1 $0
    ${If} $MadeFolder == ""
    ${OrIf} $1 != $MadeFolder
        Return
    ${EndIf}
    ${If} $2 != "\"
    ${AndIf} $2 != ""
        Return
    ${EndIf}
    StrCpy $1 $INSTDIR
    ${Do}
        ClearErrors
        RMDir $1
        ${If} ${Errors}
        ${OrIf} $1 == $MadeFolder
            ${Break}
        ${EndIf}
        ${GetParent} $1 $1
    ${LoopUntil} $1 == ""
    ClearErrors
FunctionEnd
!macroend
!insertmacro REMOVE_MADE_FOLDERS_FUNCTION ""
!insertmacro REMOVE_MADE_FOLDERS_FUNCTION "un."

; The error flag set if PATH is there, and clear if not: what became of a
; step is read from the file, since testing the flag clears it.
!macro ERRORS_IF_THERE PATH
    ClearErrors
    ${If} ${FileExists} "${PATH}"
        SetErrors
    ${EndIf}
!macroend

; Ends with EXIT_FAILED if the error flag is set, saying what failed: whole
; in the box and once in the details, and in short on the status line, which
; is one line (Abort sets it, and adds to the details only what they are set
; to take).
!macro FAIL_IF_ERRORS SHORT WHAT
    ${If} ${Errors}
        SetDetailsPrint listonly
        DetailPrint "${WHAT}"
        MessageBox MB_OK|MB_ICONSTOP "${WHAT}" /SD IDOK
        SetErrorLevel ${EXIT_FAILED}
        SetDetailsPrint textonly
        Abort "${SHORT}"
    ${EndIf}
!macroend
