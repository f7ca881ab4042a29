; The Windows installer of Orvalis Printer Receiver, built by the CMake target
; `installer` (packaging/windows/CMakeLists.txt), which passes:
;   VERSION    the program's version; FILE_VERSION its four-number form
;   OUTFILE    the installer to write
;   FILE_LIST  the macros ORVALIS_INSTALL_FILES and ORVALIS_REMOVE_FILES (stage.cmake)
;   ICON       the program's icon
;   COMPANY, COPYRIGHT  the publisher and the copyright line
;   SETUP_HELPER  orvalis-setup-helper.exe (setup_helper.cpp)
;
; The program goes to Program Files with its resources under src\resources
; beside the executable, where it looks them up. The uninstaller removes the
; installed files, the Start-menu entry, its own registration and the
; program's autostart value (HKCU Run "OrvalisScanUtility"); the user's
; settings (AppData), received files, certificates and keys stay.
; Both work silently with /S.
;
; Over a running program (an upgrade, or an uninstall) both first ask it to
; close the way the Restart Manager does before an update: it closes its
; server and keeps its run state. They wait for it up to CLOSE_WAIT seconds,
; and after an upgrade the installer starts the windowed program again in
; startup mode as the desktop's user, so the server that ran comes back. Only
; a program that does not close in time (one of another session, say) stops
; them: the user may end it and retry, or cancel; silently they end with exit
; code 2 and change nothing. An older version does not install over a newer
; one: a message, or silently exit code 3, and nothing changes.

Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
; Signs the uninstaller and the installer when a certificate is given (SIGN_COMMAND).
!include "signing.nsh"

!define APP_ID "OrvalisScanUtility"
!define APP_NAME "Orvalis Printer Receiver"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
; The value the program writes for autostart (RegistryManager::APP_NAME).
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "OrvalisScanUtility"
!define START_MENU_LINK "$SMPROGRAMS\${APP_NAME}.lnk"
!define RUNNING_TEXT "${APP_NAME}가 실행 중입니다.$\r$\n트레이 아이콘 메뉴의 '종료'로 프로그램을 끝낸 뒤 다시 시도하세요."
; $0: the installed version.
!define NEWER_TEXT "이 컴퓨터에는 더 새로운 버전($0)의 ${APP_NAME}가 설치되어 있습니다.$\r$\n이 설치 프로그램의 버전은 ${VERSION}입니다. 이전 버전을 설치하려면 먼저 설치된 프로그램을 제거하세요."
; How long a running program may take to close before the run gives up.
!define CLOSE_WAIT 20
!define EXIT_NEWER_INSTALLED 3

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "${FILE_LIST}"
!include "firewall.nsh"

; "1" once the installer has closed the windowed program, which it then starts again.
Var RestartProgram

Name "${APP_NAME}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APP_ID}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${FILE_VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=0 "FileDescription" "${APP_NAME} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${COPYRIGHT}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; Ticked unless the user clears it.
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "지금 실행"
!define MUI_FINISHPAGE_RUN_FUNCTION RunNow
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Korean"

; The helper program, written to the run's temporary folder (removed when
; the run ends).
!macro ORVALIS_EXTRACT_HELPER
    InitPluginsDir
    File "/oname=$PLUGINSDIR\orvalis-setup-helper.exe" "${SETUP_HELPER}"
!macroend

; Whether the program of this installation runs: Windows refuses to open
; the executable of a running process for writing, whichever session or user
; runs it. The caller pushes the path; "1" (in use) or "0" replaces it.
!macro ORVALIS_RUNNING_CHECK UN
Function ${UN}FileInUse
    Exch $0
    Push $1
    IfFileExists "$0" 0 free
    ClearErrors
    FileOpen $1 "$0" a
    IfErrors in_use
    FileClose $1
  free:
    StrCpy $0 0
    Goto done
  in_use:
    StrCpy $0 1
  done:
    Pop $1
    Exch $0
FunctionEnd

; "1" on the stack when a program of $INSTDIR runs, else "0".
Function ${UN}ProgramInUse
    Push $0
    Push "$INSTDIR\${APP_ID}.exe"
    Call ${UN}FileInUse
    Pop $0
    StrCmp $0 1 done
    Push "$INSTDIR\${APP_ID}-headless.exe"
    Call ${UN}FileInUse
    Pop $0
  done:
    Exch $0
FunctionEnd

; Returns once no program of $INSTDIR runs. A running one is first asked to
; close (setup_helper.cpp: the Restart Manager's request, so it keeps its run
; state) and waited for; when the windowed program was among them,
; RestartProgram becomes "1". One that is still running then (another
; session's, or one that does not answer) may be ended by the user, who
; retries, or cancels; silently the run ends at once with exit code 2, before
; anything was changed (a file in use would be left half replaced or half
; removed).
Function ${UN}CloseRunningProgram
    Push $0
    Push $1
    StrCpy $1 ""
  check:
    Call ${UN}ProgramInUse
    Pop $0
    StrCmp $0 0 free
    StrCmp $1 asked still_running
    StrCpy $1 asked
    !insertmacro ORVALIS_EXTRACT_HELPER
    ExecWait '"$PLUGINSDIR\orvalis-setup-helper.exe" close "$INSTDIR" ${CLOSE_WAIT}' $0
    StrCmp $0 1 0 check
    StrCpy $RestartProgram 1
    Goto check
  still_running:
    StrCpy $1 ""
    IfSilent refuse
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${RUNNING_TEXT}" IDRETRY check
  refuse:
    SetErrorLevel 2
    Quit
  free:
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro ORVALIS_RUNNING_CHECK ""
!insertmacro ORVALIS_RUNNING_CHECK "un."

; The Start-menu entry is for every user of the machine. A newer version
; already installed stays: an older one would replace it unasked.
Function .onInit
    SetShellVarContext all
    StrCpy $RestartProgram 0
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
    ${If} $0 != ""
        ${VersionCompare} "$0" "${VERSION}" $1
        ${If} $1 == 1
            IfSilent +2
            MessageBox MB_OK|MB_ICONSTOP "${NEWER_TEXT}"
            SetErrorLevel ${EXIT_NEWER_INSTALLED}
            Quit
        ${EndIf}
    ${EndIf}
FunctionEnd

; "지금 실행" on the last page: the program as the desktop's user, not with
; the installer's elevation. After an upgrade it already runs again.
Function RunNow
    ${If} $RestartProgram == 1
        Return
    ${EndIf}
    !insertmacro ORVALIS_EXTRACT_HELPER
    ExecWait '"$PLUGINSDIR\orvalis-setup-helper.exe" launch "$INSTDIR\${APP_ID}.exe"'
FunctionEnd

; The uninstaller knows its folder from the start; the installer's may still
; change on the directory page, so the installer checks in its section.
Function un.onInit
    SetShellVarContext all
    Call un.CloseRunningProgram
FunctionEnd

Section "Install"
    ; An upgrade over a running program.
    Call CloseRunningProgram
    !insertmacro ORVALIS_INSTALL_FILES
    !insertmacro ORVALIS_FIREWALL_ADD
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\Uninstall.exe"
    CreateShortcut "${START_MENU_LINK}" "$INSTDIR\${APP_ID}.exe" "" "$INSTDIR\${APP_ID}.exe" 0

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP_ID}.exe,0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"

    ; The program closed for the upgrade comes back in startup mode, so the
    ; server that ran before runs again.
    ${If} $RestartProgram == 1
        ExecWait '"$PLUGINSDIR\orvalis-setup-helper.exe" launch "$INSTDIR\${APP_ID}.exe" --startup'
    ${EndIf}
SectionEnd

Section "Uninstall"
    !insertmacro ORVALIS_FIREWALL_REMOVE
    ; Only the files the installer put there: RMDir without /r keeps a folder
    ; that holds anything else (a settings.json placed beside the program).
    !insertmacro ORVALIS_REMOVE_FILES
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    Delete "${START_MENU_LINK}"
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
