; The Windows installer: both modules and the help page into the plug-ins
; folder the user chooses, for the current user and without administrator
; rights. The uninstaller, registered with Windows, removes exactly what was
; installed; the user's settings stay unless they are ticked for removal.
;   makensis -DVERSION=1.0.0 -DSTAGE=DIR -DOUTFILE=FILE installer.nsi
; STAGE holds LUSTRADO.8BF, LUSTRADO64.8BF, lustrado_help.html, README.txt
; and LICENSE.txt.
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!ifndef VERSION | STAGE | OUTFILE
  !error "VERSION, STAGE and OUTFILE must be defined"
!endif

!define PRODUCT "Lustrado"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Lustrado"
!define STATE_KEY "Software\Lustrado"
; The uninstaller and the documents; the modules go to the plug-ins folder.
!define APP_FOLDER "$LOCALAPPDATA\Lustrado"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Lustrado\Plug-ins"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "LegalCopyright" "See LICENSE.txt"

Var CreatedFrom

!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "This installs the Lustrado Auto Adjustment filter for editors that load filter plug-ins: LUSTRADO.8BF for 32-bit editors, LUSTRADO64.8BF for 64-bit editors, and the help page.$\r$\n$\r$\nNo administrator rights are needed."
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_HEADER_TEXT "Plug-ins Folder"
!define MUI_PAGE_HEADER_SUBTEXT "Choose the folder your editor loads filter plug-ins from."
!define MUI_DIRECTORYPAGE_TEXT_TOP "Choose your editor's plug-ins folder (or a folder of its own that you then add in the editor's preferences as an additional plug-ins folder). Both modules go into it; each editor loads the one for its own width.$\r$\n$\r$\nA folder under Program Files can be written only with administrator rights: there, choose a folder of your own and add it in the editor."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "Plug-ins folder"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "The filter is installed in $INSTDIR.$\r$\n$\r$\nRestart your editor; the filter is listed as Lustrado Auto Adjustment... in its filter menu."
!define MUI_FINISHPAGE_SHOWREADME "${APP_FOLDER}\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_COMPONENTSPAGE_TEXT_TOP "The filter is removed. Your settings (strengths, skin tone and gammas) stay for a later installation unless you tick them."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; VAR becomes the folder that holds it; "" at a drive's root, which is never ours.
!macro ParentOf VAR
  Push $R9
  Push $R8
  StrLen $R9 ${VAR}
  ${Do}
    IntOp $R9 $R9 - 1
    ${IfThen} $R9 < 0 ${|} ${ExitDo} ${|}
    StrCpy $R8 ${VAR} 1 $R9
  ${LoopUntil} $R8 == "\"
  ${If} $R9 > 2
    StrCpy ${VAR} ${VAR} $R9
  ${Else}
    StrCpy ${VAR} ""
  ${EndIf}
  Pop $R8
  Pop $R9
!macroend

; Removes the module files of an installation from its plug-ins folder, then
; the folders the installer made for it, from the inside out up to TOP, as far
; as nothing else is in them.
!macro RemoveModules FOLDER TOP
  Delete "${FOLDER}\LUSTRADO.8BF"
  Delete "${FOLDER}\LUSTRADO64.8BF"
  Delete "${FOLDER}\lustrado_help.html"
  ${If} ${TOP} != ""
    StrCpy $3 ${FOLDER}
    ${Do}
      RMDir $3
      ${IfThen} $3 == ${TOP} ${|} ${ExitDo} ${|}
      !insertmacro ParentOf $3
    ${LoopUntil} $3 == ""
  ${EndIf}
!macroend

Section "Lustrado" SecMain
  SectionIn RO
  ; An earlier installation into another folder: take its modules away, so
  ; that an editor never lists two of them.
  ReadRegStr $0 HKCU "${STATE_KEY}" "PluginFolder"
  ReadRegStr $1 HKCU "${STATE_KEY}" "CreatedFrom"
  ${If} $0 != ""
  ${AndIf} $0 != $INSTDIR
    !insertmacro RemoveModules $0 $1
  ${EndIf}

  ; The outermost folder this installation makes ("" when the plug-ins
  ; folder is there already); a reinstallation keeps what the first one made.
  StrCpy $CreatedFrom ""
  StrCpy $2 $INSTDIR
  ${Do}
    ${IfThen} ${FileExists} "$2\*.*" ${|} ${ExitDo} ${|}
    StrCpy $CreatedFrom $2
    !insertmacro ParentOf $2
  ${LoopUntil} $2 == ""
  ${If} $0 == $INSTDIR
    StrCpy $CreatedFrom $1
  ${EndIf}

  ClearErrors
  SetOutPath "$INSTDIR"
  File "${STAGE}\LUSTRADO.8BF"
  File "${STAGE}\LUSTRADO64.8BF"
  File "${STAGE}\lustrado_help.html"
  ${If} ${Errors}
    MessageBox MB_ICONSTOP|MB_OK "Cannot write into $INSTDIR. Choose a folder you may write to." /SD IDOK
    Abort
  ${EndIf}
  SetOutPath "${APP_FOLDER}"
  File "${STAGE}\README.txt"
  File "${STAGE}\LICENSE.txt"
  WriteUninstaller "${APP_FOLDER}\uninstall.exe"

  WriteRegStr HKCU "${STATE_KEY}" "PluginFolder" "$INSTDIR"
  WriteRegStr HKCU "${STATE_KEY}" "CreatedFrom" $CreatedFrom
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION} (filter plug-in)"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "The ${PRODUCT} developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"${APP_FOLDER}\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"${APP_FOLDER}\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/M=LUSTRADO*.8BF /S=0K /G=0" $2 $3 $4
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $2
SectionEnd

Section "un.Lustrado" UnSecMain
  SectionIn RO
  ReadRegStr $0 HKCU "${STATE_KEY}" "PluginFolder"
  ReadRegStr $1 HKCU "${STATE_KEY}" "CreatedFrom"
  ${If} $0 != ""
    !insertmacro RemoveModules $0 $1
  ${EndIf}
  Delete "${APP_FOLDER}\README.txt"
  Delete "${APP_FOLDER}\LICENSE.txt"
  Delete "${APP_FOLDER}\uninstall.exe"
  RMDir "${APP_FOLDER}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "${STATE_KEY}"
SectionEnd

; Off unless ticked, and off in a silent uninstallation.
Section /o "un.My settings" UnSecSettings
  Delete "$APPDATA\Lustrado\LUSTRADO.INI"
  Delete "$APPDATA\Lustrado\LUSTRADO64.INI"
  RMDir "$APPDATA\Lustrado"
SectionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecMain} "The filter modules, the help page and this uninstaller."
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecSettings} "Your settings, in $APPDATA\Lustrado."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END
