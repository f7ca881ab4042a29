; Windows Firewall rules of the installed program, included by installer.nsi
; (after APP_ID is defined). The rules themselves are the program's own:
; `OrvalisScanUtility.exe --firewall-rules add|remove` writes or removes them
; for both executables of $INSTDIR (src/platform/firewall_win.cpp, through
; netsh), the same code as the tab's repair. Adding deletes the earlier ones
; first, so an upgrade leaves one set. A failure does not stop the install:
; the program then shows the firewall warning on its tab and offers the repair.

!macro ORVALIS_FIREWALL_ADD
    DetailPrint "Windows 방화벽 허용 규칙 추가"
    ClearErrors
    ExecWait '"$INSTDIR\${APP_ID}.exe" --firewall-rules add' $0
    IfErrors 0 +2
        StrCpy $0 "-"
    StrCmp $0 0 +2
        DetailPrint "Windows 방화벽 규칙을 추가하지 못했습니다 ($0)"
!macroend

; Before the files go: the program removes its rules itself.
!macro ORVALIS_FIREWALL_REMOVE
    DetailPrint "Windows 방화벽 규칙 제거"
    ClearErrors
    ExecWait '"$INSTDIR\${APP_ID}.exe" --firewall-rules remove' $0
    IfErrors 0 +2
        StrCpy $0 "-"
    StrCmp $0 0 +2
        DetailPrint "Windows 방화벽 규칙을 지우지 못했습니다 ($0)"
!macroend
