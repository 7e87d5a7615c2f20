; The installer for both widths: the 64-bit program on 64-bit Windows, the
; 32-bit one elsewhere. scripts/lib/package.sh runs makensis on it with
;   VERSION  the project's version
;   STAGE    a folder with x86_64\korvel.exe, i686\korvel.exe, korvel.ico, README.txt
;   OUTFILE  the installer to write
; and, for a signed release,
;   SIGN     scripts/lib/sign-file, which signs the uninstaller, or attaches
;            its published signature, before it is packed
;
; Per user, under %LOCALAPPDATA%\Programs, without elevation: the program
; writes nothing and needs no service or machine-wide setting, so there is
; nothing an administrator must allow, and a user can install, upgrade and
; remove it on a machine they do not own, as they do other per-user programs.
;
; Installer and uninstaller say "done" and end with 0 only when every file is
; as they say; a package manager or a script reads the exit code alone. The
; codes are the README's (Download and install):
;   0  done
;   1  cancelled by the user on a page (NSIS's own code)
;   2  anything else failed, and the message or the status line says what
;      (NSIS ends with 2 itself when it cannot start)
;   3  KORVEL is running from the install folder; nothing was changed
;   4  a newer KORVEL is installed and was kept; nothing was changed

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true
; A file that cannot be written stops the install (Retry or Cancel, and
; Cancel when silent) instead of being skipped, which would leave the old
; file beside the new ones and still end in "installed".
AllowSkipFiles off

!ifdef SIGN
    ; The installer carries the uninstaller as signed here; package.sh signs
    ; the installer itself afterwards.
    !uninstfinalize '"${SIGN}" uninstall.exe "%1"' = 0
!endif

!include MUI2.nsh
!include LogicLib.nsh
!include x64.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include WinCore.nsh

!define PRODUCT "KORVEL"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

!define EXIT_FAILED 2
!define EXIT_IN_USE 3
!define EXIT_DOWNGRADE 4

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An upgrade goes where the last install went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PRODUCT}"

; The install this one finds, from its installed-programs entry.
Var OldVersion
Var OldDir
Var WelcomeText
Var DirectoryText
; What the first install made, kept through every upgrade (see the uninstaller).
Var MadeProgramsFolder
Var MadeUninstallList

!define MUI_ICON "${STAGE}\korvel.ico"
!define MUI_UNICON "${STAGE}\korvel.ico"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "$WelcomeText"
!define MUI_DIRECTORYPAGE_TEXT_TOP "$DirectoryText"
!define MUI_FINISHPAGE_RUN "$INSTDIR\korvel.exe"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_UNCONFIRMPAGE_TEXT_TOP "${PRODUCT} will be removed from the folder below. Close ${PRODUCT} first: it cannot be removed while it runs. Click Uninstall to start."

!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_SHOW DirectoryShow
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; ------------------------------------------------------------ both programs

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
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is running from$\r$\n$R0$\r$\n$\r$\n\
            Close ${PRODUCT}, then click Retry.$\r$\nCancel leaves ${PRODUCT} as it is." \
            /SD IDCANCEL IDRETRY retry
        DetailPrint "${PRODUCT} is running; nothing was changed."
        SetErrorLevel ${EXIT_IN_USE}
        Quit
      retry:
    ${Loop}
FunctionEnd
!macroend
!insertmacro WAIT_CLOSED_FUNCTION ""
!insertmacro WAIT_CLOSED_FUNCTION "un."

; Ends with EXIT_FAILED, saying what failed, if the error flag is set.
!macro FAIL_IF_ERRORS WHAT
    ${If} ${Errors}
        DetailPrint "${WHAT}"
        MessageBox MB_OK|MB_ICONSTOP "${WHAT}" /SD IDOK
        SetErrorLevel ${EXIT_FAILED}
        Abort "${WHAT}"
    ${EndIf}
!macroend

; -------------------------------------------------------------- installer

Function .onInit
    !insertmacro TRIM_FOLDER $INSTDIR
    ReadRegStr $OldDir HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ReadRegStr $OldVersion HKCU "${UNINSTALL_KEY}" "DisplayVersion"
    !insertmacro TRIM_FOLDER $OldDir
    StrCpy $DirectoryText ""
    ${If} $OldDir == ""
        StrCpy $WelcomeText "Setup will install ${PRODUCT} ${VERSION} for you alone, in a folder of your \
            own; it needs no administrator rights."
    ${Else}
        ; 0: the same, 1: the installed one is newer, 2: this one is.
        ${VersionCompare} $OldVersion "${VERSION}" $0
        ${If} $0 == 0
            StrCpy $WelcomeText "${PRODUCT} ${VERSION} is installed already. Setup will install it \
                again over itself, which repairs it."
        ${ElseIf} $0 == 2
            StrCpy $WelcomeText "${PRODUCT} $OldVersion is installed. Setup will upgrade it to \
                ${VERSION}, in the same folder."
        ${Else}
            ; Silent: never. A script that means it uninstalls first.
            MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "${PRODUCT} $OldVersion is installed, \
                which is newer than this ${VERSION}.$\r$\n$\r$\nReplace it with the older ${VERSION}?" \
                /SD IDNO IDYES downgrade
            SetErrorLevel ${EXIT_DOWNGRADE}
            Quit
          downgrade:
            StrCpy $WelcomeText "${PRODUCT} $OldVersion is installed. Setup will replace it with the \
                older ${VERSION}, in the same folder."
        ${EndIf}
        StrCpy $DirectoryText "${PRODUCT} $OldVersion is installed in this folder. If you choose \
            another one, Setup first removes ${PRODUCT} from this one. Click Install to start."
    ${EndIf}
    StrCpy $WelcomeText "$WelcomeText$\r$\n$\r$\nClose ${PRODUCT} before you go on: it cannot be \
        replaced while it runs, and Setup will ask you to close it if it is still running.\
        $\r$\n$\r$\nClick Next to continue."
FunctionEnd

; The page adds a backslash to the folder it shows; the user sees the folder
; as it is written everywhere else.
Function DirectoryShow
    !insertmacro TRIM_FOLDER $INSTDIR
    SendMessage $mui.DirectoryPage.Directory ${WM_SETTEXT} 0 "STR:$INSTDIR"
FunctionEnd

; Removes the install in $OldDir through its own uninstaller, run from a copy
; so that it can delete itself, and waits for it: one copy, one entry.
Function RemoveOldCopy
    ${IfNot} ${FileExists} "$OldDir\uninstall.exe"
        ; Nothing left there to run; the entry is written over.
        Return
    ${EndIf}
    DetailPrint "Removing ${PRODUCT} $OldVersion from $OldDir"
    InitPluginsDir
    CopyFiles /SILENT /FILESONLY "$OldDir\uninstall.exe" "$PLUGINSDIR\old-uninstall.exe"
    ; What became of each step is read from the files: testing the error flag
    ; clears it.
    ClearErrors
    ${IfNot} ${FileExists} "$PLUGINSDIR\old-uninstall.exe"
        SetErrors
    ${Else}
        ExecWait '"$PLUGINSDIR\old-uninstall.exe" /S _?=$OldDir' $0
        Delete "$PLUGINSDIR\old-uninstall.exe"
        ClearErrors
        ${If} $0 != 0
        ${OrIf} ${FileExists} "$OldDir\korvel.exe"
            SetErrors
        ${EndIf}
    ${EndIf}
    !insertmacro FAIL_IF_ERRORS "${PRODUCT} $OldVersion could not be removed from $OldDir; nothing was installed."
FunctionEnd

Section
    !insertmacro TRIM_FOLDER $INSTDIR
    StrCpy $R0 "$INSTDIR\korvel.exe"
    Call WaitClosed
    ${If} $OldDir != ""
    ${AndIf} $OldDir != $INSTDIR
        StrCpy $R0 "$OldDir\korvel.exe"
        Call WaitClosed
    ${EndIf}

    ; What the uninstaller may remove besides its own: the Programs folder and
    ; the list of per-user programs, but only if the first install made them.
    ${If} $OldDir == ""
        StrCpy $MadeProgramsFolder 0
        ${IfNot} ${FileExists} "$LOCALAPPDATA\Programs\*.*"
            StrCpy $MadeProgramsFolder 1
        ${EndIf}
        StrCpy $MadeUninstallList 0
        ClearErrors
        EnumRegKey $0 HKCU "Software\Microsoft\Windows\CurrentVersion\Uninstall" 0
        ${If} ${Errors}
            StrCpy $MadeUninstallList 1
        ${EndIf}
    ${Else}
        ReadRegDWORD $MadeProgramsFolder HKCU "${UNINSTALL_KEY}" "MadeProgramsFolder"
        ReadRegDWORD $MadeUninstallList HKCU "${UNINSTALL_KEY}" "MadeUninstallList"
    ${EndIf}

    ${If} $OldDir != ""
    ${AndIf} $OldDir != $INSTDIR
        Call RemoveOldCopy
    ${EndIf}

    ; The program after the files beside it, and the entry last: what stops
    ; the install leaves the program and the entry of the version before.
    SetOutPath "$INSTDIR"
    File "${STAGE}\README.txt"
    File "${STAGE}\korvel.ico"
    ${If} ${RunningX64}
        File "${STAGE}\x86_64\korvel.exe"
    ${Else}
        File "${STAGE}\i686\korvel.exe"
    ${EndIf}
    ClearErrors
    WriteUninstaller "$INSTDIR\uninstall.exe"
    !insertmacro FAIL_IF_ERRORS "$INSTDIR\uninstall.exe could not be written."

    ; The shortcut's working folder is the output path, $INSTDIR, where the
    ; program finds korvel.ico.
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\korvel.exe" "" "$INSTDIR\korvel.ico"
    !insertmacro FAIL_IF_ERRORS "The Start menu shortcut $SMPROGRAMS\${PRODUCT}.lnk could not be written."

    ; The uninstall commands run the uninstaller where it is (_?=, last and
    ; unquoted), so that the command has finished when it returns: without
    ; it the uninstaller starts a copy of itself and returns at once.
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\korvel.ico"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" _?=$INSTDIR'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${If} $MadeProgramsFolder == 1
        WriteRegDWORD HKCU "${UNINSTALL_KEY}" "MadeProgramsFolder" 1
    ${EndIf}
    ${If} $MadeUninstallList == 1
        WriteRegDWORD HKCU "${UNINSTALL_KEY}" "MadeUninstallList" 1
    ${EndIf}
    ${GetSize} "$INSTDIR" "/S=0K" $0 $3 $4
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
    !insertmacro FAIL_IF_ERRORS "The installed-programs entry HKCU\${UNINSTALL_KEY} could not be written."
SectionEnd

; ------------------------------------------------------------ uninstaller

Function un.onInit
    ; A tool that adds /S to the UninstallString puts it after _?=, which
    ; NSIS takes to the end of the line as the folder, less the slash.
    StrCpy $0 $INSTDIR "" -2
    StrCpy $1 $INSTDIR -2
    ${If} $0 S== " S"
    ${AndIfNot} ${FileExists} "$INSTDIR\uninstall.exe"
    ${AndIf} ${FileExists} "$1\uninstall.exe"
        StrCpy $INSTDIR $1
        SetSilent silent
    ${EndIf}
    ; Nothing is removed, the entry least, from a folder that is not an install.
    ${IfNot} ${FileExists} "$INSTDIR\uninstall.exe"
        MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is not installed in $INSTDIR." /SD IDOK
        SetErrorLevel ${EXIT_FAILED}
        Quit
    ${EndIf}
FunctionEnd

; Started from the entry, this program runs from $INSTDIR\uninstall.exe, so
; that the command has finished when it returns. A running program cannot be
; deleted, but Windows lets it be moved; NSIS, though, holds its own file open
; without delete sharing for as long as it runs. Once nothing more is read
; from it (the end of the uninstall), that handle is closed and the file moved
; out of the folder into the temporary one, to be deleted at the next restart
; (which Windows does for administrators only).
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
    ; Read from the file, not the error flag, which the test above cleared.
    ClearErrors
    ${If} ${FileExists} "$EXEPATH"
        SetErrors
    ${EndIf}
    !insertmacro FAIL_IF_ERRORS "$EXEPATH could not be removed."
    Delete /REBOOTOK $0
    SetRebootFlag false
    ClearErrors
FunctionEnd

Section "Uninstall"
    StrCpy $R0 "$INSTDIR\korvel.exe"
    Call un.WaitClosed
    ; Out of the folder, so that the folder can go.
    SetOutPath "$TEMP"

    ; The program first, and the entry last: whatever fails, what is left can
    ; still be uninstalled from the entry.
    ClearErrors
    Delete "$INSTDIR\korvel.exe"
    Delete "$INSTDIR\korvel.ico"
    Delete "$INSTDIR\README.txt"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    !insertmacro FAIL_IF_ERRORS "A file of ${PRODUCT} in $INSTDIR or its Start menu shortcut could not be removed."
    ${If} $EXEPATH == "$INSTDIR\uninstall.exe"
        Call un.MoveSelfOut
    ${Else}
        ; Started without _?=, this is a copy, and the uninstall.exe that
        ; started it ends a moment after it did.
        ${For} $0 1 50
            ClearErrors
            Delete "$INSTDIR\uninstall.exe"
            ${IfNot} ${Errors}
                ${Break}
            ${EndIf}
            Sleep 100
        ${Next}
        ; Read from the file, not the error flag, which the test above cleared.
        ClearErrors
        ${If} ${FileExists} "$INSTDIR\uninstall.exe"
            SetErrors
        ${EndIf}
        !insertmacro FAIL_IF_ERRORS "$INSTDIR\uninstall.exe could not be removed."
    ${EndIf}
    ; Left, with whatever else has come into it: that is the user's.
    RMDir "$INSTDIR"
    ClearErrors

    ; What the first install made goes too, if nothing else has come into it.
    ReadRegDWORD $1 HKCU "${UNINSTALL_KEY}" "MadeProgramsFolder"
    ReadRegDWORD $2 HKCU "${UNINSTALL_KEY}" "MadeUninstallList"
    ; Gone, or not there to begin with (an uninstall run again after one
    ; that failed later on).
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "DisplayName"
    ClearErrors
    ${If} $0 != ""
        SetErrors
    ${EndIf}
    !insertmacro FAIL_IF_ERRORS "The installed-programs entry HKCU\${UNINSTALL_KEY} could not be removed."
    ${If} $1 == 1
        RMDir "$LOCALAPPDATA\Programs"
    ${EndIf}
    ${If} $2 == 1
        DeleteRegKey /ifempty HKCU "Software\Microsoft\Windows\CurrentVersion\Uninstall"
    ${EndIf}
SectionEnd
