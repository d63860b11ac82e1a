; The per-user installer of Orvanta desktop: no administrator rights, the
; program under the user's local programs folder, a Start-menu shortcut, the
; orvanta: URL scheme in the user's classes, and an uninstaller that removes
; exactly these. Made by the build (CMakeLists.txt beside this file), which
; defines VERSION, IDENTIFIER, LAYOUT (the generated file lists), ICON and
; OUTFILE.
; A 64-bit installer for the 64-bit program.
Target amd64-unicode
!include LogicLib.nsh
!include MUI2.nsh
!include "${LAYOUT}"

!define PRODUCT "Orvanta"
!define PROGRAM "orvanta-desktop.exe"
!define SCHEME_KEY "Software\Classes\orvanta"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
; The WebView2 Runtime's client, as its own installers register it.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
SetCompressor /SOLID lzma
ManifestDPIAware true

; The version resource carries no copyright line.
!pragma warning disable 9100
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "orvanta"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The runtime's version, for the machine (under the 32-bit programs' view,
; where it registers on 64-bit Windows) or for this user; empty when it is
; missing.
Function WebView2Version
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == "0.0.0.0"
    StrCpy $0 ""
  ${EndIf}
FunctionEnd

Section "${PRODUCT}"
  SetShellVarContext current
  !insertmacro INSTALL_FILES
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}"

  ; orvanta: links start the program, or reach the running copy, with the
  ; link as its argument.
  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${PRODUCT}"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" '"$INSTDIR\${PROGRAM}",0'
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${PROGRAM}" "%1"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "orvanta"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${PROGRAM}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

!ifndef MPV_BUNDLED
  DetailPrint "mpv is not included: ${PRODUCT} plays with the mpv.exe found on PATH."
  MessageBox MB_OK|MB_ICONINFORMATION "mpv is not included with this installation. ${PRODUCT} plays video with mpv: install mpv and make sure its folder is on PATH." /SD IDOK
!endif
  Call WebView2Version
  ${If} $0 == ""
    DetailPrint "No WebView2 Runtime is installed: ${PRODUCT} needs it."
    MessageBox MB_OK|MB_ICONEXCLAMATION "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer. Install the WebView2 Runtime, then start ${PRODUCT}." /SD IDOK
  ${EndIf}
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  !insertmacro UNINSTALL_FILES
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"

  ; Only the values and keys written above; a key that holds anything else
  ; stays.
  DeleteRegValue HKCU "${SCHEME_KEY}\shell\open\command" ""
  DeleteRegKey /ifempty HKCU "${SCHEME_KEY}\shell\open\command"
  DeleteRegKey /ifempty HKCU "${SCHEME_KEY}\shell\open"
  DeleteRegKey /ifempty HKCU "${SCHEME_KEY}\shell"
  DeleteRegValue HKCU "${SCHEME_KEY}\DefaultIcon" ""
  DeleteRegKey /ifempty HKCU "${SCHEME_KEY}\DefaultIcon"
  DeleteRegValue HKCU "${SCHEME_KEY}" ""
  DeleteRegValue HKCU "${SCHEME_KEY}" "URL Protocol"
  DeleteRegKey /ifempty HKCU "${SCHEME_KEY}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
