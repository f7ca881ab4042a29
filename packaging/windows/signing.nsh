; Authenticode signing of the uninstaller and the installer makensis writes,
; included by installer.nsi. SIGN_COMMAND (passed by CMakeLists.txt) is
; packaging/windows/sign.sh: it signs when the environment names a
; certificate (ORVALIS_SIGN_PKCS12) and otherwise does nothing.
; "= 0" makes makensis fail when the command fails (without it makensis
; ignores the command's exit code): a build that was to be signed never ends
; with an unsigned installer, and sign.sh removes the installer it could not
; sign.
!ifdef SIGN_COMMAND
; The uninstaller is written to a temporary file (%1) and signed before it is
; packed into the installer, which later writes it out as it is.
!uninstfinalize '"${SIGN_COMMAND}" "%1"' = 0
!finalize '"${SIGN_COMMAND}" --discard-on-failure "%1"' = 0
!endif
