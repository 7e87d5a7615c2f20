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
; codes are those of docs/install.md:
;   0  done
;   1  cancelled by the user on a page (NSIS's own code)
;   2  anything else failed, and the message or the status line says what
;      (NSIS ends with 2 itself when it cannot start)
;   3  KORVEL is running from the install folder; nothing was changed
;   4  a newer KORVEL is installed and was kept; nothing was changed
;   5  another Setup or uninstall of KORVEL is running for this user;
;      nothing was changed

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
!define UNINSTALL_LIST "Software\Microsoft\Windows\CurrentVersion\Uninstall"
!define UNINSTALL_KEY "${UNINSTALL_LIST}\${PRODUCT}"
; The installer's own records, which are no business of the platform's entry.
!define RECORDS_KEY "Software\${PRODUCT}"
; Set in the environment of the uninstaller that the installer runs to
; remove a copy in another folder: the installer holds the lock for both.
!define LOCK_HELD_BY_PARENT "KORVEL_SETUP_LOCK_HELD"

!define EXIT_FAILED 2
!define EXIT_IN_USE 3
!define EXIT_DOWNGRADE 4
!define EXIT_BUSY 5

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
; What this run wrote, for a fresh install that fails to take back.
Var Fresh
Var WroteShortcut

!define MUI_ICON "${STAGE}\korvel.ico"
!define MUI_UNICON "${STAGE}\korvel.ico"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "$WelcomeText"
!define MUI_DIRECTORYPAGE_TEXT_TOP "$DirectoryText"
!define MUI_FINISHPAGE_RUN "$INSTDIR\korvel.exe"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_UNCONFIRMPAGE_TEXT_TOP "${PRODUCT} will be removed from the folder below. Close ${PRODUCT} first: it cannot be removed while it runs. Click Uninstall to start."

!define MUI_PAGE_CUSTOMFUNCTION_PRE WelcomePre
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE DirectoryPre
!define MUI_PAGE_CUSTOMFUNCTION_SHOW DirectoryShow
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!define MUI_DIRECTORYPAGE_VERIFYONLEAVE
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
        MessageBox MB_OK|MB_ICONSTOP "Setup or the uninstaller of ${PRODUCT} is running already.$\r$\n$\r$\n\
            Finish or cancel it, then start this one again. Nothing was changed." /SD IDOK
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

; -------------------------------------------------------------- installer

; A /D= that NSIS did not take (quoted, lower case, not a full path) would
; leave the folder it names unused, and the install would go elsewhere: it
; ends with EXIT_FAILED instead, before anything is changed. NSIS takes
; " /D=" only unquoted, with the rest of the line as the folder, and cuts it
; off $CMDLINE; the command line as started still holds it.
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
    ${If} $1 == " "
    ${AndIf} $6 S== "/D="
    ${AndIf} $2 == $INSTDIR
        Return
    ${EndIf}
    MessageBox MB_OK|MB_ICONSTOP "Setup cannot read the folder in$\r$\n$5$\r$\n$\r$\n\
        It takes /D= as the last argument, with a full path and without quotes, even with \
        spaces:$\r$\n/D=D:\My Games\${PRODUCT}$\r$\n$\r$\nNothing was changed." /SD IDOK
    SetErrorLevel ${EXIT_FAILED}
    Quit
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

; A newer install is replaced only when the user says so (at the pages, No
; by default; silently never: a script that means it uninstalls first).
Function RefuseDowngrade
    ${If} $Relation == 1
    ${AndIf} $OldVersion != $DowngradeAgreed
        MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "${PRODUCT} $OldVersion is installed, \
            which is newer than this ${VERSION}.$\r$\n$\r$\nReplace it with the older ${VERSION}?" \
            /SD IDNO IDYES downgrade
        SetErrorLevel ${EXIT_DOWNGRADE}
        Quit
      downgrade:
        StrCpy $DowngradeAgreed $OldVersion
    ${EndIf}
FunctionEnd

Function .onInit
    !insertmacro TRIM_FOLDER $INSTDIR
    Call CheckFolderArgument
    Call OneAtATime
    Call ReadInstalled
    Call RefuseDowngrade
FunctionEnd

; What the install does to the installed copy, for the pages: "repairs it",
; "upgrades it to ...", in $0.
Function InstallVerb
    ${If} $Relation == 0
        StrCpy $0 "install it again over itself, which repairs it"
    ${ElseIf} $Relation == 2
        StrCpy $0 "upgrade it to ${VERSION}"
    ${Else}
        StrCpy $0 "replace it with the older ${VERSION}"
    ${EndIf}
FunctionEnd

; Made each time the page is shown: Back from the folder page may come with
; another folder.
Function WelcomePre
    !insertmacro TRIM_FOLDER $INSTDIR
    ${If} $OldDir == ""
        StrCpy $WelcomeText "Setup will install ${PRODUCT} ${VERSION} for you alone, in a folder of \
            your own; it needs no administrator rights. The next page shows the folder, which you \
            can change.$\r$\n$\r$\nClick Next to continue."
        Return
    ${EndIf}
    ${If} $OldDir == $INSTDIR
        Call InstallVerb
        StrCpy $WelcomeText "${PRODUCT} $OldVersion is installed in$\r$\n$OldDir$\r$\n$\r$\n\
            Setup will $0."
    ${Else}
        StrCpy $0 ""
        ${If} $Relation == 1
            StrCpy $0 "the older "
        ${EndIf}
        StrCpy $WelcomeText "${PRODUCT} $OldVersion is installed in$\r$\n$OldDir$\r$\n$\r$\n\
            Setup will remove it from there and install $0${VERSION} in$\r$\n$INSTDIR"
    ${EndIf}
    StrCpy $WelcomeText "$WelcomeText$\r$\n$\r$\nClose ${PRODUCT} before you go on: it cannot be \
        replaced while it runs, and Setup will ask you to close it if it is still running.\
        $\r$\n$\r$\nClick Next to continue."
FunctionEnd

; The folder page's text, for the folder in its field ($INSTDIR): into
; $DirectoryText, and onto the page while it is shown.
Function DirectoryText
    StrCpy $1 $INSTDIR
    !insertmacro TRIM_FOLDER $1
    StrCpy $2 ""
    ${IfNot} ${FileExists} "$1\*.*"
        StrCpy $2 ", which it makes"
    ${EndIf}
    ${If} $OldDir == ""
        StrCpy $DirectoryText "Setup will install ${PRODUCT} ${VERSION} in this folder$2. To install \
            it in another one, type it or click Browse. Click Install to start."
    ${ElseIf} $OldDir == $1
        Call InstallVerb
        StrCpy $DirectoryText "${PRODUCT} $OldVersion is installed in this folder, and Setup will \
            $0. In another folder, Setup first removes ${PRODUCT} from this one. Click Install to \
            start."
    ${Else}
        StrCpy $DirectoryText "Setup will install ${PRODUCT} ${VERSION} in this folder$2, after \
            removing ${PRODUCT} $OldVersion from $OldDir. Click Install to start."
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

; Nothing is installed into a folder that cannot be written: the page stays,
; with a message. Tried in the folder itself, or in the nearest one above it
; that is there, without making any. NSIS's own checks (a full path, no file
; in the way, enough space) come here too (verified on leaving), rather than
; leaving Install greyed out without a word.
Function DirectoryLeave
    !insertmacro TRIM_FOLDER $INSTDIR
    GetInstDirError $2
    ${If} $2 = 1
        MessageBox MB_OK|MB_ICONEXCLAMATION "$INSTDIR$\r$\n$\r$\nis not a folder that Setup can \
            install in: it needs a full path, such as C:\Games\${PRODUCT}, with no file in the way. \
            Choose another folder."
        Abort
    ${EndIf}
    StrCpy $0 $INSTDIR
    ${DoUntil} ${FileExists} $0
        ${GetParent} $0 $0
    ${LoopUntil} $0 == ""
    StrCpy $1 ""
    ${If} $0 != ""
    ${AndIf} ${FileExists} "$0\*.*"
        GetTempFileName $1 $0
    ${EndIf}
    ${If} $1 != ""
        Delete $1
        ${If} $2 = 2
            MessageBox MB_OK|MB_ICONEXCLAMATION "There is not enough free space for ${PRODUCT} in$\r$\n\
                $INSTDIR$\r$\n$\r$\nMake room there, or choose another folder."
            Abort
        ${EndIf}
        StrCpy $OnFolderPage 0
        Return
    ${EndIf}
    MessageBox MB_OK|MB_ICONEXCLAMATION "${PRODUCT} cannot be installed in$\r$\n$INSTDIR$\r$\n$\r$\n\
        Setup may not write there. Choose another folder."
    Abort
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
        ; This one holds the lock for it.
        System::Call 'kernel32::SetEnvironmentVariableW(w "${LOCK_HELD_BY_PARENT}", w "1")'
        ExecWait '"$PLUGINSDIR\old-uninstall.exe" /S _?=$OldDir' $0
        System::Call 'kernel32::SetEnvironmentVariableW(w "${LOCK_HELD_BY_PARENT}", p 0)'
        Delete "$PLUGINSDIR\old-uninstall.exe"
        ClearErrors
        ${If} $0 != 0
        ${OrIf} ${FileExists} "$OldDir\korvel.exe"
            SetErrors
        ${EndIf}
    ${EndIf}
    !insertmacro FAIL_IF_ERRORS "Stopped: ${PRODUCT} $OldVersion could not be removed." \
        "${PRODUCT} $OldVersion could not be removed from $OldDir; nothing was installed."
FunctionEnd

; A fresh install that stops takes back what it wrote, and the folders and
; the list it made; an upgrade keeps the entry of the version before, to be
; finished by running Setup again.
Function .onInstFailed
    SetDetailsPrint both
    ${If} $Fresh != 1
        Return
    ${EndIf}
    SetOutPath "$TEMP"
    Delete "$INSTDIR\korvel.exe"
    Delete "$INSTDIR\korvel.ico"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\uninstall.exe"
    ${If} $WroteShortcut == 1
        Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    ${EndIf}
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    DeleteRegKey HKCU "${RECORDS_KEY}"
    ${If} $MadeUninstallList == 1
        DeleteRegKey /ifempty HKCU "${UNINSTALL_LIST}"
    ${EndIf}
    Call RemoveMadeFolders
FunctionEnd

Section
    !insertmacro TRIM_FOLDER $INSTDIR
    ; What the pages were shown may have changed while they were (an
    ; uninstall from Settings, say, before this Setup started).
    Call ReadInstalled
    Call RefuseDowngrade
    StrCpy $R0 "$INSTDIR\korvel.exe"
    Call WaitClosed
    ${If} $OldDir != ""
    ${AndIf} $OldDir != $INSTDIR
        StrCpy $R0 "$OldDir\korvel.exe"
        Call WaitClosed
    ${EndIf}

    ; What the uninstaller may remove besides its own: the folders made for
    ; the install folder and the list of per-user programs, but only if an
    ; install made them.
    StrCpy $Fresh 0
    ${If} $OldDir == ""
        StrCpy $Fresh 1
        StrCpy $MadeFolder ""
        StrCpy $MadeUninstallList 0
        ClearErrors
        EnumRegKey $0 HKCU "${UNINSTALL_LIST}" 0
        ${If} ${Errors}
            StrCpy $MadeUninstallList 1
        ${EndIf}
    ${Else}
        ReadRegStr $MadeFolder HKCU "${RECORDS_KEY}" "MadeFolder"
        ReadRegDWORD $MadeUninstallList HKCU "${RECORDS_KEY}" "MadeUninstallList"
    ${EndIf}
    ${If} $OldDir != ""
    ${AndIf} $OldDir != $INSTDIR
        ; The folders made for the old one go with it.
        StrCpy $MadeFolder ""
        Call RemoveOldCopy
        ; Nothing of it is left to keep.
        StrCpy $Fresh 1
    ${EndIf}
    ; The highest folder of the install folder that is not there yet.
    StrCpy $0 $INSTDIR
    ${DoUntil} ${FileExists} "$0\*.*"
        StrCpy $MadeFolder $0
        ${GetParent} $0 $0
    ${LoopUntil} $0 == ""

    ; The program after the files beside it, and the entry last: what stops
    ; the install leaves the program and the entry of the version before.
    StrCpy $WroteShortcut 0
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
    !insertmacro FAIL_IF_ERRORS "Stopped: the uninstaller could not be written." \
        "$INSTDIR\uninstall.exe could not be written."

    ; The shortcut's working folder is the output path, $INSTDIR, where the
    ; program finds korvel.ico.
    ClearErrors
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\korvel.exe" "" "$INSTDIR\korvel.ico"
    ; Testing the flag clears it.
    ${If} ${Errors}
        SetErrors
    ${Else}
        StrCpy $WroteShortcut 1
    ${EndIf}
    !insertmacro FAIL_IF_ERRORS "Stopped: the Start menu shortcut could not be written." \
        "The Start menu shortcut $SMPROGRAMS\${PRODUCT}.lnk could not be written."

    ; The uninstall commands run the uninstaller where it is (_?=, last and
    ; unquoted), so that the command has finished when it returns: without
    ; it the uninstaller starts a copy of itself and returns at once.
    ; The records are written again as they are now: none is left from the
    ; install before (a key that is not there is an error, and no failure).
    DeleteRegKey HKCU "${RECORDS_KEY}"
    ClearErrors
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\korvel.ico"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" _?=$INSTDIR'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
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
    !insertmacro FAIL_IF_ERRORS "Stopped: the installed-programs entry could not be written." \
        "The installed-programs entry HKCU\${UNINSTALL_KEY} could not be written."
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
    !insertmacro TRIM_FOLDER $INSTDIR
    ; Nothing is removed, the entry least, from a folder that is not an install.
    ${IfNot} ${FileExists} "$INSTDIR\uninstall.exe"
        MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is not installed in $INSTDIR." /SD IDOK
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
    ; Read from the file, not the error flag, which the test above cleared.
    ClearErrors
    ${If} ${FileExists} "$EXEPATH"
        SetErrors
    ${EndIf}
    !insertmacro FAIL_IF_ERRORS "Stopped: the uninstaller could not be removed." \
        "$EXEPATH could not be removed."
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

Section "Uninstall"
    StrCpy $R0 "$INSTDIR\korvel.exe"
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
    ClearErrors
    Delete "$INSTDIR\korvel.exe"
    Delete "$INSTDIR\korvel.ico"
    Delete "$INSTDIR\README.txt"
    ${If} $R2 == "$INSTDIR\korvel.exe"
        Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    ${EndIf}
    !insertmacro FAIL_IF_ERRORS "Stopped: a file of ${PRODUCT} could not be removed." \
        "A file of ${PRODUCT} in $INSTDIR or its Start menu shortcut could not be removed."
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
        !insertmacro FAIL_IF_ERRORS "Stopped: the uninstaller could not be removed." \
            "$INSTDIR\uninstall.exe could not be removed."
    ${EndIf}
    ; Left, with whatever else has come into it: that is the user's.
    RMDir "$INSTDIR"
    ClearErrors
    ${If} $R1 == $INSTDIR
        Call un.RemoveEntry
    ${EndIf}
    Call un.LeaveCopiesFolder
SectionEnd

; Started by a double click, this is a copy in a folder that the
; uninstall.exe that started it made in the temporary one: the folder goes,
; last, once the copy has moved out of it.
Function un.LeaveCopiesFolder
    ${If} $EXEPATH == "$INSTDIR\uninstall.exe"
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
    !insertmacro FAIL_IF_ERRORS "Stopped: the installed-programs entry could not be removed." \
        "The installed-programs entry HKCU\${UNINSTALL_KEY} could not be removed."
    ${If} $MadeUninstallList == 1
        DeleteRegKey /ifempty HKCU "${UNINSTALL_LIST}"
    ${EndIf}
FunctionEnd
