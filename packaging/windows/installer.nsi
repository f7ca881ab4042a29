; The Windows installer of Orvalis Printer Receiver, built by the CMake target
; `installer` (packaging/windows/CMakeLists.txt), which passes:
;   VERSION    the program's version; FILE_VERSION its four-number form
;   OUTFILE    the installer to write
;   FILE_LIST  the macros ORVALIS_INSTALL_FILES and ORVALIS_REMOVE_FILES (stage.cmake)
;   ICON       the program's icon
;
; The program goes to Program Files with its resources under src\resources
; beside the executable, where it looks them up. The uninstaller removes the
; installed files, the Start-menu entry, its own registration and the
; program's autostart value (HKCU Run "OrvalisScanUtility"); the user's
; settings (AppData), received files, certificates and keys stay.
; Both work silently with /S. Neither touches an installation whose program
; runs (the windowed or the headless one, in any session): they ask the user
; to end it first, or, silently, end with exit code 2 and change nothing.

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

!include "MUI2.nsh"
; The version resource names no copyright holder.
!pragma warning disable 9100
!include "${FILE_LIST}"

Name "${APP_NAME}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APP_ID}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${FILE_VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=0 "FileDescription" "${APP_NAME} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Korean"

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

; Returns once no program of $INSTDIR runs. Otherwise the user may end it and
; retry, or cancel; silently the run ends at once with exit code 2, before
; anything was changed (a file in use would be left half replaced or half
; removed).
Function ${UN}RefuseWhileRunning
    Push $0
  check:
    Push "$INSTDIR\${APP_ID}.exe"
    Call ${UN}FileInUse
    Pop $0
    StrCmp $0 1 running
    Push "$INSTDIR\${APP_ID}-headless.exe"
    Call ${UN}FileInUse
    Pop $0
    StrCmp $0 1 running
    Pop $0
    Return
  running:
    IfSilent refuse
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${RUNNING_TEXT}" IDRETRY check
  refuse:
    SetErrorLevel 2
    Quit
FunctionEnd
!macroend
!insertmacro ORVALIS_RUNNING_CHECK ""
!insertmacro ORVALIS_RUNNING_CHECK "un."

; The Start-menu entry is for every user of the machine.
Function .onInit
    SetShellVarContext all
FunctionEnd

; The uninstaller knows its folder from the start; the installer's may still
; change on the directory page, so the installer checks in its section.
Function un.onInit
    SetShellVarContext all
    Call un.RefuseWhileRunning
FunctionEnd

Section "Install"
    ; An upgrade over a running program.
    Call RefuseWhileRunning
    !insertmacro ORVALIS_INSTALL_FILES
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\Uninstall.exe"
    CreateShortcut "${START_MENU_LINK}" "$INSTDIR\${APP_ID}.exe" "" "$INSTDIR\${APP_ID}.exe" 0

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP_ID}.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    ; Only the files the installer put there: RMDir without /r keeps a folder
    ; that holds anything else (a settings.json placed beside the program).
    !insertmacro ORVALIS_REMOVE_FILES
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    Delete "${START_MENU_LINK}"
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
