; The Windows installer, Pulsewright-Setup-<version>.exe: a per-user install (no administrator
; rights) into %LOCALAPPDATA%\Programs\Pulsewright, a Start menu entry and an uninstaller listed
; under the user's installed programs. Built by scripts/package-windows.sh, which defines:
;   STAGING      the Windows build's install tree (cmake --install)
;   VERSION_NSH  the version header CMake made from the project's version
;   OUTFILE      the installer to write
;   WITH_PROGRAM when the tree holds bin\pulsewright.exe (the shortcut and "run" need it)
;
; The uninstaller removes the program and keeps what the user made with it: the library and the
; other files in %LOCALAPPDATA%\Pulsewright and the settings in HKCU\Software\Kestrelune\Pulsewright.
; Both go too when asked: the "Remove my library and settings" component, or /REMOVEDATA on the
; command line (with /S for a silent uninstall).

; A 64-bit installer for a 64-bit program (and Wine's wine64 runs it without 32-bit support).
Target amd64-unicode
!include "${VERSION_NSH}"
!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Pulsewright"
!define SETTINGS_KEY "Software\Kestrelune\Pulsewright"
!define PROGRAM "bin\pulsewright.exe"

Name "Pulsewright"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Pulsewright"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${PULSEWRIGHT_VERSION_MAJOR}.${PULSEWRIGHT_VERSION_MINOR}.0.0"
VIAddVersionKey "ProductName" "Pulsewright"
VIAddVersionKey "ProductVersion" "${PULSEWRIGHT_VERSION}"
VIAddVersionKey "FileVersion" "${PULSEWRIGHT_VERSION}"
VIAddVersionKey "FileDescription" "Pulsewright installer"
VIAddVersionKey "CompanyName" "Kestrelune"
VIAddVersionKey "LegalCopyright" "The Pulsewright developers"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!ifdef WITH_PROGRAM
  !define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!endif
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_COMPONENTSPAGE_TEXT_TOP "The program is removed. Your library (the tracks, tempos and playlists Pulsewright keeps) and your settings stay unless you tick them here."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; The folders the program's files live in; only these are removed, never the install folder as a
; whole (the user may have chosen one that holds other files).
!macro RemoveProgramFiles
  RMDir /r "$INSTDIR\bin"
  RMDir /r "$INSTDIR\share"
  RMDir /r "$INSTDIR\licences"
!macroend

; A running program's files cannot be replaced or removed, and removing the rest would leave it
; half gone: both the install and the uninstall stop before touching anything and say why.
!macro RefuseWhileRunning
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
    ClearErrors
    FileOpen $0 "$INSTDIR\${PROGRAM}" a
    ${If} ${Errors}
      MessageBox MB_OK|MB_ICONEXCLAMATION "Pulsewright is running from $INSTDIR. Close it and try again." /SD IDOK
      SetErrorLevel 2
      Abort
    ${EndIf}
    FileClose $0
  ${EndIf}
!macroend

Section "Pulsewright" SecProgram
  SectionIn RO
  SetShellVarContext current
  !insertmacro RefuseWhileRunning
  SetOutPath "$INSTDIR"
  ; An earlier version's files go first, so none of them outlives the update.
  !insertmacro RemoveProgramFiles
  File /r "${STAGING}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
!ifdef WITH_PROGRAM
  CreateShortCut "$SMPROGRAMS\Pulsewright.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0
!endif

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Pulsewright"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${PULSEWRIGHT_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Kestrelune"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
!ifdef WITH_PROGRAM
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM}"
!endif
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "un.Pulsewright" UnSecProgram
  SectionIn RO
  SetShellVarContext current
  !insertmacro RefuseWhileRunning
  Delete "$SMPROGRAMS\Pulsewright.lnk"
  !insertmacro RemoveProgramFiles
  ; Whatever still could not be removed: say so rather than report a removal that did not happen.
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
  ${OrIf} ${FileExists} "$INSTDIR\bin\*.dll"
    MessageBox MB_OK|MB_ICONEXCLAMATION "Some of Pulsewright's files could not be removed from $INSTDIR\bin. Close Pulsewright and run the uninstaller again." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

Section /o "un.Remove my library and settings" UnSecData
  SetShellVarContext current
  RMDir /r "$LOCALAPPDATA\Pulsewright"
  DeleteRegKey HKCU "${SETTINGS_KEY}"
  DeleteRegKey /ifempty HKCU "Software\Kestrelune"
SectionEnd

LangString DESC_UnSecData ${LANG_ENGLISH} "Also delete $LOCALAPPDATA\Pulsewright (the library, its playlists and logs) and the settings in HKEY_CURRENT_USER\${SETTINGS_KEY}."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecData} $(DESC_UnSecData)
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END

Function un.onInit
  SetShellVarContext current
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${UnSecData}
  ${EndIf}
FunctionEnd
