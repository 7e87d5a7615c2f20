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
; The parts: exit-codes.nsh, files.nsh and texts.nsh name what the others
; use; common.nsh holds what installer and uninstaller share, installer.nsh
; and uninstaller.nsh their functions. Here: settings, pages, and the two
; sections in the order they run.

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true
; A file that cannot be written stops the install (Retry or Cancel, and
; Cancel when silent) instead of being skipped, which would leave the old
; file beside the new ones and still end in "installed".
AllowSkipFiles off

!include MUI2.nsh
!include LogicLib.nsh
!include x64.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include WinCore.nsh
!addincludedir "${__FILEDIR__}"
!include exit-codes.nsh
!include files.nsh

!define PRODUCT "KORVEL"
!define UNINSTALL_LIST "Software\Microsoft\Windows\CurrentVersion\Uninstall"
!define UNINSTALL_KEY "${UNINSTALL_LIST}\${PRODUCT}"
; The installer's own records, which are no business of the platform's entry.
!define RECORDS_KEY "Software\${PRODUCT}"
; Set in the environment of the uninstaller that the installer runs to
; remove a copy in another folder: the installer holds the lock for both.
!define LOCK_HELD_BY_PARENT "KORVEL_SETUP_LOCK_HELD"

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
; No copyright notice: none has been given for the project, and its name is
; not one.
!pragma warning disable 9100

; makensis writes the uninstaller from the installer's own program, whose
; version record says Setup: the uninstaller's is made to name it, before it
; is signed and packed (the installer then carries it whole).
!uninstfinalize 'python3 "${__FILEDIR__}/../scripts/lib/uninstaller-record.py" "%1" \
    "${PRODUCT} ${VERSION} Uninstaller"' = 0
!ifdef SIGN
    ; The installer carries the uninstaller as signed here; package.sh signs
    ; the installer itself afterwards.
    !uninstfinalize '"${SIGN}" uninstall.exe "%1"' = 0
!endif

; The install this one finds, from its installed-programs entry, read when
; Setup starts and again when it starts to install. Relation: "" (none), 0
; (the same version), 1 (the installed one is newer) or 2 (this one is).
Var OldVersion
Var OldDir
Var Relation
; The installed version that the user agreed to replace with this older one.
Var DowngradeAgreed
Var WelcomeText
Var DirectoryText
Var OnFolderPage
; What the first install made, kept through every upgrade (see the uninstaller):
; the highest folder it made for the install folder, and the list of per-user
; programs.
Var MadeFolder
Var MadeUninstallList
; What this run made, to take back if it stops: 1 for an install into
; another folder than the install's, until taken back.
Var TakeBack
Var WroteFiles
Var WroteShortcut
Var WroteEntry
; The header of the page of a stopped install, and the Finish page's text.
Var AbortedText
Var FinishText

!include texts.nsh

!define MUI_ICON "${STAGE}\korvel.ico"
!define MUI_UNICON "${STAGE}\korvel.ico"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "$WelcomeText"
!define MUI_FINISHPAGE_TEXT "$FinishText"
!define MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT "$AbortedText"
!define MUI_DIRECTORYPAGE_TEXT_TOP "$DirectoryText"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_UNCONFIRMPAGE_TEXT_TOP "${TEXT_UNINSTALL_CONFIRM}"

!define MUI_PAGE_CUSTOMFUNCTION_PRE WelcomePre
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE DirectoryPre
!define MUI_PAGE_CUSTOMFUNCTION_SHOW DirectoryShow
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!define MUI_DIRECTORYPAGE_VERIFYONLEAVE
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE InstFilesLeave
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

!include common.nsh
!include installer.nsh

Section
    !insertmacro TRIM_FOLDER $INSTDIR
    Call FullFolder
    ; What the pages were shown may have changed while they were (an
    ; uninstall from Settings, say, before this Setup started).
    Call ReadInstalled
    Call RefuseDowngrade
    StrCpy $R0 "$INSTDIR\${PROGRAM}"
    Call WaitClosed
    ${If} $OldDir != ""
    ${AndIf} $OldDir != $INSTDIR
        StrCpy $R0 "$OldDir\${PROGRAM}"
        Call WaitClosed
    ${EndIf}

    ; What the uninstaller may remove besides its own: the folders made for
    ; the install folder and the list of per-user programs, but only if an
    ; install made them. Into another folder than the install's, what this
    ; run makes is taken back if it stops.
    StrCpy $WroteFiles 0
    StrCpy $WroteShortcut 0
    StrCpy $WroteEntry 0
    ${If} $OldDir == $INSTDIR
        StrCpy $TakeBack 0
        StrCpy $AbortedText "${TEXT_ABORTED_UPGRADE}"
        ReadRegStr $MadeFolder HKCU "${RECORDS_KEY}" "MadeFolder"
        ReadRegDWORD $MadeUninstallList HKCU "${RECORDS_KEY}" "MadeUninstallList"
    ${Else}
        StrCpy $TakeBack 1
        StrCpy $AbortedText "${TEXT_ABORTED_NOTHING_LEFT}"
        ${If} $OldDir != ""
            StrCpy $AbortedText "${TEXT_ABORTED_OLD_KEPT}"
        ${EndIf}
        ; The folders made for the old one go with it.
        StrCpy $MadeFolder ""
        ${If} $OldDir == ""
            StrCpy $MadeUninstallList 0
            ClearErrors
            EnumRegKey $0 HKCU "${UNINSTALL_LIST}" 0
            ${If} ${Errors}
                StrCpy $MadeUninstallList 1
            ${EndIf}
        ${Else}
            ReadRegDWORD $MadeUninstallList HKCU "${RECORDS_KEY}" "MadeUninstallList"
        ${EndIf}
    ${EndIf}

    Call FolderProblem
    ClearErrors
    ${If} $R0 != ""
        SetErrors
    ${EndIf}
    !insertmacro STOP_IF_ERRORS "${TEXT_STOPPED_FOLDER}" "$R0"
    ${If} $TakeBack == 1
        ; The highest folder of the install folder that is not there yet.
        StrCpy $0 $INSTDIR
        ${DoUntil} ${FileExists} "$0\*.*"
            StrCpy $MadeFolder $0
            ${GetParent} $0 $0
        ${LoopUntil} $0 == ""
        StrCpy $WroteFiles 1
    ${EndIf}

    ; The program after the files beside it, and the entry last: what stops
    ; the install leaves the program and the entry of the version before.
    SetDetailsPrint textonly
    DetailPrint "${TEXT_STATUS_FILES}"
    SetDetailsPrint listonly
    SetOutPath "$INSTDIR"
    !insertmacro PROGRAM_FILES INSTALL_FILE

    ${If} $OldDir != ""
    ${AndIf} $OldDir != $INSTDIR
        ; The copy before goes only once this one is whole, and once nothing
        ; is in the way of its shortcut.
        !insertmacro ERRORS_IF_THERE "$SMPROGRAMS\${PRODUCT}.lnk\*.*"
        !insertmacro STOP_IF_ERRORS "${TEXT_STOPPED_SHORTCUT}" "${TEXT_FAILED_SHORTCUT}"
        Call RemoveOldCopy
        StrCpy $AbortedText "${TEXT_ABORTED_NOTHING_LEFT}"
    ${EndIf}

    ; The shortcut's working folder is the output path, $INSTDIR, where the
    ; program finds korvel.ico.
    SetDetailsPrint textonly
    DetailPrint "${TEXT_STATUS_SHORTCUT}"
    SetDetailsPrint listonly
    ClearErrors
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\korvel.ico"
    ; Testing the flag clears it.
    ${If} ${Errors}
        SetErrors
    ${Else}
        StrCpy $WroteShortcut 1
    ${EndIf}
    !insertmacro STOP_IF_ERRORS "${TEXT_STOPPED_SHORTCUT}" "${TEXT_FAILED_SHORTCUT}"

    ; The uninstall commands run the uninstaller where it is (_?=, last and
    ; unquoted), so that the command has finished when it returns: without
    ; it the uninstaller starts a copy of itself and returns at once.
    ; The records are written again as they are now: none is left from the
    ; install before (a key that is not there is an error, and no failure).
    SetDetailsPrint textonly
    DetailPrint "${TEXT_STATUS_ENTRY}"
    SetDetailsPrint listonly
    DeleteRegKey HKCU "${RECORDS_KEY}"
    StrCpy $WroteEntry 1
    ClearErrors
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\korvel.ico"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}" _?=$INSTDIR'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S _?=$INSTDIR'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $3 $4
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
    ${If} $MadeFolder != ""
        WriteRegStr HKCU "${RECORDS_KEY}" "MadeFolder" $MadeFolder
    ${EndIf}
    ${If} $MadeUninstallList == 1
        WriteRegDWORD HKCU "${RECORDS_KEY}" "MadeUninstallList" 1
    ${EndIf}
    !insertmacro STOP_IF_ERRORS "${TEXT_STOPPED_ENTRY}" "${TEXT_FAILED_ENTRY}"
    SetDetailsPrint both

    ; The Finish page says what was done.
    ${If} $OldDir == ""
        StrCpy $FinishText "${TEXT_FINISH_INSTALLED}"
    ${ElseIf} $OldDir != $INSTDIR
        StrCpy $FinishText "${TEXT_FINISH_MOVED}"
    ${ElseIf} $Relation == 0
        StrCpy $FinishText "${TEXT_FINISH_REPAIRED}"
    ${ElseIf} $Relation == 2
        StrCpy $FinishText "${TEXT_FINISH_UPGRADED}"
    ${Else}
        StrCpy $FinishText "${TEXT_FINISH_REPLACED}"
    ${EndIf}
SectionEnd

!include uninstaller.nsh

Section "Uninstall"
    StrCpy $R0 "$INSTDIR\${PROGRAM}"
    Call un.WaitClosed
    ; Out of the folder, so that the folder can go.
    SetOutPath "$TEMP"

    ; The entry, the records and the shortcut are this copy's only if they
    ; name its folder: a copy left elsewhere removes itself alone.
    ReadRegStr $R1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    !insertmacro TRIM_FOLDER $R1
    Call un.ShortcutTarget
    StrCpy $R2 $0
    ReadRegStr $MadeFolder HKCU "${RECORDS_KEY}" "MadeFolder"
    ReadRegDWORD $MadeUninstallList HKCU "${RECORDS_KEY}" "MadeUninstallList"

    ; The program first, and the entry last: whatever fails, what is left can
    ; still be uninstalled from the entry.
    ; The program first, which a program started meanwhile holds: then
    ; nothing is removed. (It comes again in the list, gone by then.)
    ClearErrors
    Delete "$INSTDIR\${PROGRAM}"
    !insertmacro PROGRAM_FILES UNINSTALL_FILE
    ${If} $R2 == "$INSTDIR\${PROGRAM}"
        Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    ${EndIf}
    !insertmacro FAIL_IF_ERRORS "${TEXT_STOPPED_REMOVE_FILE}" "${TEXT_FAILED_REMOVE_FILE}"
    ${If} $EXEPATH == "$INSTDIR\${UNINSTALLER}"
        Call un.MoveSelfOut
    ${Else}
        ; Started without _?=, this is a copy, and the uninstall.exe that
        ; started it ends a moment after it did.
        ${For} $0 1 50
            ClearErrors
            Delete "$INSTDIR\${UNINSTALLER}"
            ${IfNot} ${Errors}
                ${Break}
            ${EndIf}
            Sleep 100
        ${Next}
        !insertmacro ERRORS_IF_THERE "$INSTDIR\${UNINSTALLER}"
        StrCpy $R7 "$INSTDIR\${UNINSTALLER}"
        !insertmacro FAIL_IF_ERRORS "${TEXT_STOPPED_REMOVE_SELF}" "${TEXT_FAILED_REMOVE_SELF}"
    ${EndIf}
    ; Left, with whatever else has come into it: that is the user's.
    RMDir "$INSTDIR"
    ClearErrors
    ${If} $R1 == $INSTDIR
        Call un.RemoveEntry
    ${EndIf}
    Call un.LeaveCopiesFolder
SectionEnd
