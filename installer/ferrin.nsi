; Installs the Windows program for all users: the program folder, a start-menu entry and
; an uninstaller. makensis -DVERSION=.. -DSOURCE=<package folder> -DICON=.. -DOUTFILE=..
; A 64-bit installer for the 64-bit program (and the only kind a 64-bit Wine runs).
Target amd64-unicode
!include "MUI2.nsh"

Name "ferrin ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\ferrin"
InstallDirRegKey HKLM "Software\ferrin" "InstallDir"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ferrin"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "ferrin"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File /r "${SOURCE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\ferrin"
  CreateShortcut "$SMPROGRAMS\ferrin\ferrin.lnk" "$INSTDIR\ferrin.exe" "" "$INSTDIR\ferrin.exe" 0
  CreateShortcut "$SMPROGRAMS\ferrin\Uninstall ferrin.lnk" "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "Software\ferrin" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "ferrin"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ferrin.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\ferrin\ferrin.lnk"
  Delete "$SMPROGRAMS\ferrin\Uninstall ferrin.lnk"
  RMDir "$SMPROGRAMS\ferrin"
  ; The settings in each user's folder stay, as the operator's choice.
  RMDir /r "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\ferrin"
SectionEnd
