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

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!ifdef SIGN
    ; The installer carries the uninstaller as signed here; package.sh signs
    ; the installer itself afterwards.
    !uninstfinalize '"${SIGN}" uninstall.exe "%1"' = 0
!endif

!include MUI2.nsh
!include LogicLib.nsh
!include x64.nsh
!include FileFunc.nsh

!define PRODUCT "KORVEL"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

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

!define MUI_ICON "${STAGE}\korvel.ico"
!define MUI_UNICON "${STAGE}\korvel.ico"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\korvel.exe"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section
    ; What the uninstaller may remove besides its own: the Programs folder and
    ; the list of per-user programs, but only if the first install made them.
    StrCpy $1 0
    ${IfNot} ${FileExists} "$LOCALAPPDATA\Programs\*.*"
        StrCpy $1 1
    ${EndIf}
    StrCpy $2 0
    ClearErrors
    EnumRegKey $0 HKCU "Software\Microsoft\Windows\CurrentVersion\Uninstall" 0
    ${If} ${Errors}
        StrCpy $2 1
    ${EndIf}

    SetOutPath "$INSTDIR"
    ${If} ${RunningX64}
        File "${STAGE}\x86_64\korvel.exe"
    ${Else}
        File "${STAGE}\i686\korvel.exe"
    ${EndIf}
    File "${STAGE}\korvel.ico"
    File "${STAGE}\README.txt"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; The shortcut's working folder is the output path, $INSTDIR, where the
    ; program finds korvel.ico.
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\korvel.exe" "" "$INSTDIR\korvel.ico"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\korvel.ico"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ; Kept from the first install through every upgrade.
    ${If} $1 == 1
        WriteRegDWORD HKCU "${UNINSTALL_KEY}" "MadeProgramsFolder" 1
    ${EndIf}
    ${If} $2 == 1
        WriteRegDWORD HKCU "${UNINSTALL_KEY}" "MadeUninstallList" 1
    ${EndIf}
    ${GetSize} "$INSTDIR" "/S=0K" $0 $3 $4
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$INSTDIR\korvel.exe"
    Delete "$INSTDIR\korvel.ico"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    ; What the first install made goes too, if nothing else has come into it.
    ReadRegDWORD $1 HKCU "${UNINSTALL_KEY}" "MadeProgramsFolder"
    ReadRegDWORD $2 HKCU "${UNINSTALL_KEY}" "MadeUninstallList"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ${If} $1 == 1
        RMDir "$LOCALAPPDATA\Programs"
    ${EndIf}
    ${If} $2 == 1
        DeleteRegKey /ifempty HKCU "Software\Microsoft\Windows\CurrentVersion\Uninstall"
    ${EndIf}
SectionEnd
