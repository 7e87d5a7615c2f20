; The uninstaller's functions, each before what calls it.

Function un.onInit
    ; A tool that adds /S to the UninstallString puts it after _?=, which
    ; NSIS takes to the end of the line as the folder, less the slash.
    StrCpy $0 $INSTDIR "" -2
    StrCpy $1 $INSTDIR -2
    ${If} $0 S== " S"
    ${AndIfNot} ${FileExists} "$INSTDIR\${UNINSTALLER}"
    ${AndIf} ${FileExists} "$1\${UNINSTALLER}"
        StrCpy $INSTDIR $1
        SetSilent silent
    ${EndIf}
    !insertmacro TRIM_FOLDER $INSTDIR
    ; Nothing is removed, the entry least, from a folder that is not an install.
    ${IfNot} ${FileExists} "$INSTDIR\${UNINSTALLER}"
        MessageBox MB_OK|MB_ICONSTOP "${TEXT_NOT_INSTALLED}" /SD IDOK
        SetErrorLevel ${EXIT_FAILED}
        Quit
    ${EndIf}
    Call un.OneAtATime
FunctionEnd

; Started from the entry, this program runs from $INSTDIR\uninstall.exe, so
; that the command has finished when it returns; started by a double click,
; it runs from a copy in a folder of the temporary one (~nsu*.tmp). A
; running program cannot be deleted, but Windows lets it be moved; NSIS,
; though, holds its own file open without delete sharing for as long as it
; runs. Once nothing more is read from it (the end of the uninstall), that
; handle is closed and the file moved into the temporary folder, to be
; deleted at the next restart (which Windows does for administrators only).
Function un.MoveSelfOut
    ; Handles are found by what file they open: the path the platform gives
    ; for a handle of our own on it.
    System::Call 'kernel32::CreateFileW(w "$EXEPATH", i 0, i 7, p 0, i 3, i 0, p 0) p .r1'
    System::Call 'kernel32::GetFinalPathNameByHandleW(p r1, w .r2, i ${NSIS_MAX_STRLEN}, i 0)'
    System::Call 'kernel32::CloseHandle(p r1)'
    ${If} $2 != ""
        ${For} $3 1 16383
            IntOp $4 $3 << 2
            System::Call 'kernel32::GetFileType(p r4) i .r5'
            ${If} $5 = 1
                System::Call 'kernel32::GetFinalPathNameByHandleW(p r4, w .r6, i ${NSIS_MAX_STRLEN}, i 0)'
                ${If} $6 == $2
                    System::Call 'kernel32::CloseHandle(p r4)'
                    ${Break}
                ${EndIf}
            ${EndIf}
        ${Next}
    ${EndIf}
    GetTempFileName $0
    Delete $0
    ClearErrors
    Rename "$EXEPATH" $0
    ${If} ${Errors}
        ; A running program moves no further than its drive (a move to
        ; another one copies, and may leave the copy): with the install
        ; folder on another drive than the temporary folder, the file goes
        ; beside the install folder, hidden.
        Delete $0
        ${GetParent} $INSTDIR $1
        GetTempFileName $0 $1
        Delete $0
        Rename "$EXEPATH" $0
        SetFileAttributes $0 HIDDEN
    ${EndIf}
    !insertmacro ERRORS_IF_THERE "$EXEPATH"
    StrCpy $R7 $EXEPATH
    !insertmacro FAIL_IF_ERRORS "${TEXT_STOPPED_REMOVE_SELF}" "${TEXT_FAILED_REMOVE_SELF}"
    Delete /REBOOTOK $0
    SetRebootFlag false
    ClearErrors
FunctionEnd

; The program that the Start menu shortcut starts, in $0 ("" if it cannot be
; read).
Function un.ShortcutTarget
    StrCpy $0 ""
    System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, \
        g "{000214F9-0000-0000-C000-000000000046}", *p .r1) i .r2'
    ${If} $2 = 0
        ; IShellLinkW: QueryInterface for IPersistFile, whose Load (5) reads the
        ; file; then GetPath (3), the target as written (SLGP_RAWPATH).
        System::Call '$1->0(g "{0000010b-0000-0000-C000-000000000046}", *p .r3) i .r2'
        ${If} $2 = 0
            System::Call '$3->5(w "$SMPROGRAMS\${PRODUCT}.lnk", i 0) i .r2'
            ${If} $2 = 0
                System::Call '$1->3(w .r0, i ${NSIS_MAX_STRLEN}, p 0, i 4) i .r2'
            ${EndIf}
            System::Call '$3->2()'
        ${EndIf}
        System::Call '$1->2()'
    ${EndIf}
FunctionEnd

; Its own file goes last, moved out (un.MoveSelfOut).
!macro UNINSTALL_FILE NAME
    !if "${NAME}" != "${UNINSTALLER}"
        Delete "$INSTDIR\${NAME}"
    !endif
!macroend

; Started by a double click, this is a copy in a folder that the
; uninstall.exe that started it made in the temporary one: the folder goes,
; last, once the copy has moved out of it.
Function un.LeaveCopiesFolder
    ${If} $EXEPATH == "$INSTDIR\${UNINSTALLER}"
        Return
    ${EndIf}
    ${GetParent} $EXEPATH $R3
    ${GetFileName} $R3 $R4
    StrCpy $R5 $R4 4
    StrCpy $R6 $R4 "" -4
    ${If} $R5 == "~nsu"
    ${AndIf} $R6 == ".tmp"
        Call un.MoveSelfOut
        RMDir $R3
    ${EndIf}
FunctionEnd

; The entry and what the first install made, which are this copy's.
Function un.RemoveEntry
    ; What the first install made goes too, if nothing else has come into it.
    Call un.RemoveMadeFolders
    ; Gone, or not there to begin with (an uninstall run again after one
    ; that failed later on).
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    DeleteRegKey HKCU "${RECORDS_KEY}"
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "DisplayName"
    ClearErrors
    ${If} $0 != ""
        SetErrors
    ${EndIf}
    !insertmacro FAIL_IF_ERRORS "${TEXT_STOPPED_REMOVE_ENTRY}" "${TEXT_FAILED_REMOVE_ENTRY}"
    ${If} $MadeUninstallList == 1
        DeleteRegKey /ifempty HKCU "${UNINSTALL_LIST}"
    ${EndIf}
FunctionEnd
