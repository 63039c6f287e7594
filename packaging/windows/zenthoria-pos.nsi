; The Windows installer of Zenthoria POS: a per-user install (no administrator rights)
; into %LOCALAPPDATA%\Programs\Zenthoria POS, where the update program can replace the
; terminal's executable without asking anyone.
;
; It installs the terminal, its update program and its tool server with the staff README
; and the third-party notices, a Start menu entry, the install folder on the user's PATH,
; a scheduled update check and an uninstall entry; the uninstaller removes exactly these.
; Installing over an earlier version upgrades it in place; /S installs silently.
;
; Built by scripts/windows-package (the folders as absolute paths):
;   makensis -DBUILD_DIR=<Windows build> -DPAYLOAD=<folder of the files to install>
;            -DOUTFILE=<installer> [-DVERSION=<x.y.z>] [-DSIGN_COMMAND=<command>]
;            zenthoria-pos.nsi
; VERSION defaults to the project's version, from BUILD_DIR/version.nsh. SIGN_COMMAND,
; when given, signs the uninstaller before it is packed ("%1" is the file).

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!ifndef VERSION
  !include "${BUILD_DIR}/version.nsh"
!endif
!ifndef PAYLOAD | OUTFILE
  !error "PAYLOAD and OUTFILE must be defined (-DPAYLOAD=... -DOUTFILE=...)"
!endif

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include WinMessages.nsh

!define PRODUCT "Zenthoria POS"
!define PUBLISHER "Kestravon"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define ENVIRONMENT_KEY "Environment"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
; Strings hold at most 1024 characters here: a longer PATH could not be read whole, so
; it is left alone rather than cut short.
!define PATH_LIMIT 1023

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

; Windows' version resource takes four numbers: the version's first four, zeros added.
!searchparse "${VERSION}.0.0.0" "" VERSION_1 "." VERSION_2 "." VERSION_3 "." VERSION_4 "."
VIProductVersion "${VERSION_1}.${VERSION_2}.${VERSION_3}.${VERSION_4}"
VIFileVersion "${VERSION_1}.${VERSION_2}.${VERSION_3}.${VERSION_4}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} installer"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!ifdef SIGN_COMMAND
  !uninstfinalize '${SIGN_COMMAND}' = 0
!endif

!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the README"
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Open the terminal's status report"
!define MUI_FINISHPAGE_RUN_FUNCTION OpenShortcut
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var task_name

Section "Install"
  ; An earlier install in another folder is removed first, so that one folder, one PATH
  ; entry and one uninstall entry belong to the program.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} $0 != $INSTDIR
  ${AndIf} ${FileExists} "$0\uninstall.exe"
    DetailPrint "Removing the earlier installation in $0"
    ExecWait '"$0\uninstall.exe" /S _?=$0'
    Delete "$0\uninstall.exe"
    RMDir "$0"
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "${PAYLOAD}\zenthoria-pos.exe"
  File "${PAYLOAD}\zenthoria-pos-update.exe"
  File "${PAYLOAD}\zenthoria-pos-mcp.exe"
  File "${PAYLOAD}\README.txt"
  File "${PAYLOAD}\THIRD-PARTY-NOTICES.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; A console in the install folder showing the status report; the console stays open.
  CreateShortcut "${SHORTCUT}" "$SYSDIR\cmd.exe" "/k zenthoria-pos.exe status" \
    "$INSTDIR\zenthoria-pos.exe" 0 SW_SHOWNORMAL "" "Zenthoria POS status report"

  Call AddInstallDirToPath
  Call RegisterUpdateTask

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zenthoria-pos.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UpdateTaskName" "$task_name"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function OpenShortcut
  ExecShell "open" "${SHORTCUT}"
FunctionEnd

; Puts the install folder at the end of the user's PATH, once, and tells running
; programs that the environment changed, so that a new console finds the programs.
Function AddInstallDirToPath
  ReadRegStr $0 HKCU "${ENVIRONMENT_KEY}" "Path"
  StrLen $1 $0
  ${If} $1 >= ${PATH_LIMIT}
    DetailPrint "Your PATH is too long to change here: add $INSTDIR to it yourself."
    Return
  ${EndIf}
  ${If} $0 == ""
    StrCpy $1 "$INSTDIR"
  ${Else}
    ${WordAdd} "$0" ";" "+$INSTDIR" $1
  ${EndIf}
  ${If} $1 != $0
    WriteRegExpandStr HKCU "${ENVIRONMENT_KEY}" "Path" "$1"
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}
FunctionEnd

; Writes `text` ($R9) into the open UTF-16 file $R8 with @INSTALL_DIR@ and @USER_ID@
; filled in, escaped for XML.
!macro WriteTaskLine
  ${WordReplace} "$R9" "@INSTALL_DIR@" "$R6" "+" $R9
  ${WordReplace} "$R9" "@USER_ID@" "$R7" "+" $R9
  FileWriteUTF16LE $R8 "$R9"
!macroend

; Registers the user's scheduled update check from the task's XML (update-task.xml).
Function RegisterUpdateTask
  ReadEnvStr $R0 USERNAME
  ReadEnvStr $R1 USERDOMAIN
  ${If} $R1 != ""
    StrCpy $R7 "$R1\$R0"
  ${Else}
    StrCpy $R7 "$R0"
  ${EndIf}
  StrCpy $task_name "${PRODUCT} update check ($R0)"
  ; The values go into XML text: "&" and "<" are escaped (first "&", so that it is not
  ; escaped twice).
  ${WordReplace} "$INSTDIR" "&" "&amp;" "+" $R6
  ${WordReplace} "$R6" "<" "&lt;" "+" $R6
  ${WordReplace} "$R7" "&" "&amp;" "+" $R7
  ${WordReplace} "$R7" "<" "&lt;" "+" $R7

  InitPluginsDir
  ; makensis works in this script's folder.
  File "/oname=$PLUGINSDIR\update-task.xml.in" "update-task.xml"
  FileOpen $R5 "$PLUGINSDIR\update-task.xml.in" r
  FileOpen $R8 "$PLUGINSDIR\update-task.xml" w
  ; UTF-16 with its byte order mark: the form the Task Scheduler reads everywhere.
  FileWriteWord $R8 0xFEFF
  FileWriteUTF16LE $R8 '<?xml version="1.0" encoding="UTF-16"?>$\r$\n'
  ${Do}
    ClearErrors
    FileRead $R5 $R9
    ${IfThen} ${Errors} ${|} ${ExitDo} ${|}
    !insertmacro WriteTaskLine
  ${Loop}
  FileClose $R5
  FileClose $R8

  nsExec::ExecToLog '"$SYSDIR\schtasks.exe" /Create /F /TN "$task_name" /XML "$PLUGINSDIR\update-task.xml"'
  Pop $0
  ${If} $0 != 0
    DetailPrint "The update check could not be scheduled (schtasks: $0)."
    MessageBox MB_OK|MB_ICONEXCLAMATION "The daily update check could not be scheduled. \
      Run zenthoria-pos-update.exe now and then to keep ${PRODUCT} up to date." /SD IDOK
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ReadRegStr $task_name HKCU "${UNINSTALL_KEY}" "UpdateTaskName"
  ${If} $task_name != ""
    nsExec::ExecToLog '"$SYSDIR\schtasks.exe" /Delete /F /TN "$task_name"'
    Pop $0
  ${EndIf}

  Delete "$INSTDIR\zenthoria-pos.exe"
  Delete "$INSTDIR\zenthoria-pos-update.exe"
  Delete "$INSTDIR\zenthoria-pos-mcp.exe"
  ; What the update program leaves beside the programs: the previous version's backup,
  ; the staging file of an interrupted install and the lock that one install at a time
  ; takes.
  Delete "$INSTDIR\zenthoria-pos.exe.old"
  Delete "$INSTDIR\zenthoria-pos-update.exe.old"
  Delete "$INSTDIR\zenthoria-pos-mcp.exe.old"
  Delete "$INSTDIR\.update_new_*.tmp"
  Delete "$INSTDIR\.update.lock"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: files that someone else put there stay.
  RMDir "$INSTDIR"

  Delete "${SHORTCUT}"

  ReadRegStr $0 HKCU "${ENVIRONMENT_KEY}" "Path"
  StrLen $1 $0
  ${If} $0 != ""
  ${AndIf} $1 < ${PATH_LIMIT}
    ${un.WordAdd} "$0" ";" "-$INSTDIR" $1
    ${If} $1 != $0
      ${If} $1 == ""
        DeleteRegValue HKCU "${ENVIRONMENT_KEY}" "Path"
      ${Else}
        WriteRegExpandStr HKCU "${ENVIRONMENT_KEY}" "Path" "$1"
      ${EndIf}
      SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
    ${EndIf}
  ${EndIf}

  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
