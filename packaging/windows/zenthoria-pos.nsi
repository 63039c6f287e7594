; The Windows installer of Zenthoria POS: a per-user install (no administrator rights)
; into %LOCALAPPDATA%\Programs\Zenthoria POS, where the update program can replace the
; terminal's executable without asking anyone.
;
; It installs the terminal, its update program and its tool server with the staff README
; and the third-party notices, a Start menu entry, the install folder on the user's PATH,
; a scheduled update check and an uninstall entry; the uninstaller removes exactly these.
; Installing over an earlier version upgrades it in place; /S installs silently.
;
; Either every file of the new version is in place or the install fails (exit status 2)
; and the earlier version stays as it was: a program that is running (the tool server in
; an assistant's session, the update program in a check) cannot be overwritten, so each
; program is unpacked under a staging name first, the one in place is renamed aside
; ("<program>.replaced-<n>"; Windows lets a running program be renamed) and the new one
; takes its name. A set-aside program is deleted once it has ended, by the next install,
; update or uninstall. The uninstaller removes nothing while one of the programs runs.
;
; The user's PATH is changed by the update program (--add-to-path, --remove-from-path):
; strings here hold at most 1,024 characters, too few for many a PATH.
;
; Built by scripts/windows-package (the folders as absolute paths):
;   makensis -DBUILD_DIR=<Windows build> -DPAYLOAD=<folder of the files to install>
;            -DOUTFILE=<installer> [-DVERSION=<x.y.z>] [-DSIGN_COMMAND=<command>]
;            zenthoria-pos.nsi
; The programs' file names come from BUILD_DIR/programs.nsh, which the build writes.
; VERSION defaults to the project's version, from BUILD_DIR/version.nsh. SIGN_COMMAND,
; when given, signs the uninstaller before it is packed ("%1" is the file).
; -DNO_UPDATE_TASK makes an installer that schedules no update check, for a build whose
; update program has no notice address (its check would fail every day).

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!ifndef VERSION
  !include "${BUILD_DIR}/version.nsh"
!endif
!include "${BUILD_DIR}/programs.nsh"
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
; Why the install cannot go on, or "".
Var failure
; Per file put in place: "" untouched, "new" when there was none before, else the name
; the earlier one was renamed to.
Var earlier_terminal
Var earlier_update
Var earlier_mcp
Var earlier_readme
Var earlier_notices
; Attempts left in DeleteWhenFree.
Var attempts_left

; Deletes FILE, trying again for up to 3 s while it is still held: a program that has
; just ended (the update program run a moment ago, an uninstaller just waited for) can
; hold its file a little longer, and so can a virus scanner looking at it.
!macro DeleteWhenFree FILE
  StrCpy $attempts_left 30
  ${Do}
    Delete "${FILE}"
    ${IfNot} ${FileExists} "${FILE}"
      ${Break}
    ${EndIf}
    IntOp $attempts_left $attempts_left - 1
    ${If} $attempts_left <= 0
      ${Break}
    ${EndIf}
    Sleep 100
  ${Loop}
!macroend

; Unpacks NAME under a staging name beside its place.
!macro StageFile NAME
  ${If} $failure == ""
    Delete "$INSTDIR\${NAME}.setup-new"
    ClearErrors
    File "/oname=$INSTDIR\${NAME}.setup-new" "${PAYLOAD}\${NAME}"
    ${If} ${Errors}
      StrCpy $failure "${NAME} could not be written into $INSTDIR"
    ${EndIf}
  ${EndIf}
!macroend

; Renames the NAME in place (if any) aside and gives its name to the staged one; EARLIER
; records what was done, for PutBack.
!macro PutInPlace NAME EARLIER
  StrCpy ${EARLIER} ""
  ${If} $failure == ""
    ${If} ${FileExists} "$INSTDIR\${NAME}"
      StrCpy $R0 0
      ${Do}
        IntOp $R0 $R0 + 1
      ${LoopWhile} ${FileExists} "$INSTDIR\${NAME}.replaced-$R0"
      ClearErrors
      Rename "$INSTDIR\${NAME}" "$INSTDIR\${NAME}.replaced-$R0"
      ${If} ${Errors}
        StrCpy $failure "${NAME} in $INSTDIR could not be replaced"
      ${Else}
        StrCpy ${EARLIER} "$INSTDIR\${NAME}.replaced-$R0"
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ${If} $failure == ""
    ClearErrors
    Rename "$INSTDIR\${NAME}.setup-new" "$INSTDIR\${NAME}"
    ${If} ${Errors}
      StrCpy $failure "${NAME} could not be put in place in $INSTDIR"
    ${ElseIf} ${EARLIER} == ""
      StrCpy ${EARLIER} "new"
    ${EndIf}
  ${EndIf}
!macroend

; Undoes PutInPlace and removes the staged file.
!macro PutBack NAME EARLIER
  ${If} ${EARLIER} != ""
    Delete "$INSTDIR\${NAME}"
    ${If} ${EARLIER} != "new"
      Rename "${EARLIER}" "$INSTDIR\${NAME}"
    ${EndIf}
  ${EndIf}
  Delete "$INSTDIR\${NAME}.setup-new"
!macroend

Section "Install"
  StrCpy $failure ""
  ; An earlier install in another folder is removed first, so that one folder, one PATH
  ; entry and one uninstall entry belong to the program.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} $0 != $INSTDIR
  ${AndIf} ${FileExists} "$0\uninstall.exe"
    DetailPrint "Removing the earlier installation in $0"
    ClearErrors
    ExecWait '"$0\uninstall.exe" /S _?=$0' $1
    ${If} ${Errors}
    ${OrIf} $1 != 0
      StrCpy $failure "the earlier installation in $0 could not be removed (is one of its \
        programs running?)"
    ${Else}
      !insertmacro DeleteWhenFree "$0\uninstall.exe"
      RMDir "$0"
    ${EndIf}
  ${EndIf}

  ${If} $failure == ""
    SetOutPath "$INSTDIR"
    ; Programs set aside by an earlier install that have ended since.
    Delete "$INSTDIR\*.replaced-*"
  ${EndIf}
  !insertmacro StageFile "${TERMINAL_PROGRAM}"
  !insertmacro StageFile "${UPDATE_PROGRAM}"
  !insertmacro StageFile "${TOOL_SERVER_PROGRAM}"
  !insertmacro StageFile "README.txt"
  !insertmacro StageFile "THIRD-PARTY-NOTICES.txt"
  !insertmacro PutInPlace "${TERMINAL_PROGRAM}" $earlier_terminal
  !insertmacro PutInPlace "${UPDATE_PROGRAM}" $earlier_update
  !insertmacro PutInPlace "${TOOL_SERVER_PROGRAM}" $earlier_mcp
  !insertmacro PutInPlace "README.txt" $earlier_readme
  !insertmacro PutInPlace "THIRD-PARTY-NOTICES.txt" $earlier_notices
  ${If} $failure == ""
    ClearErrors
    WriteUninstaller "$INSTDIR\uninstall.exe"
    ${IfThen} ${Errors} ${|} StrCpy $failure "the uninstaller could not be written" ${|}
  ${EndIf}
  ${If} $failure != ""
    !insertmacro PutBack "${TERMINAL_PROGRAM}" $earlier_terminal
    !insertmacro PutBack "${UPDATE_PROGRAM}" $earlier_update
    !insertmacro PutBack "${TOOL_SERVER_PROGRAM}" $earlier_mcp
    !insertmacro PutBack "README.txt" $earlier_readme
    !insertmacro PutBack "THIRD-PARTY-NOTICES.txt" $earlier_notices
    DetailPrint "Installation failed: $failure. Nothing was changed."
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} ${VERSION} was not installed: $failure. \
      Nothing was changed; close the programs of ${PRODUCT} and try again." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  ; The earlier programs that are not running go now; the others when they have ended.
  Delete "$INSTDIR\*.replaced-*"

  ; A console in the install folder showing the status report; the console stays open.
  CreateShortcut "${SHORTCUT}" "$SYSDIR\cmd.exe" "/k ${TERMINAL_PROGRAM} status" \
    "$INSTDIR\${TERMINAL_PROGRAM}" 0 SW_SHOWNORMAL "" "Zenthoria POS status report"

  Call AddInstallDirToPath

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${TERMINAL_PROGRAM},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

!ifdef NO_UPDATE_TASK
  ; An earlier version's task goes: it would run this version's update program.
  ReadRegStr $task_name HKCU "${UNINSTALL_KEY}" "UpdateTaskName"
  ${If} $task_name != ""
    nsExec::ExecToLog '"$SYSDIR\schtasks.exe" /Delete /F /TN "$task_name"'
    Pop $0
  ${EndIf}
  StrCpy $task_name ""
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UpdateTaskName" ""
  DetailPrint "No update check is scheduled: this build has no update notice address."
!else
  ; Last, once everything else is in place and registered: a counter without its task never
  ; updates, so an install whose task cannot be made fails (exit status 3). Its files and
  ; entries stay, so that running the installer again completes it, and it can be
  ; uninstalled.
  Call RegisterUpdateTask
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UpdateTaskName" "$task_name"
  ${If} $0 != 0
    DetailPrint "Installation incomplete: the daily update check could not be scheduled \
      (schtasks: $0)."
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} ${VERSION} is installed, but its daily update \
      check could not be scheduled (schtasks: $0): without it this counter receives no \
      updates. Run the installer again to complete the installation." /SD IDOK
    SetErrorLevel 3
    Abort
  ${EndIf}
!endif
SectionEnd

Function OpenShortcut
  ExecShell "open" "${SHORTCUT}"
FunctionEnd

; Puts the install folder at the end of the user's PATH, once, and tells running
; programs that the environment changed, so that a new console finds the programs. The
; update program does the change: it keeps a PATH of any length whole.
Function AddInstallDirToPath
  nsExec::ExecToLog '"$INSTDIR\${UPDATE_PROGRAM}" --add-to-path "$INSTDIR"'
  Pop $0
  ${If} $0 != 0
    DetailPrint "The install folder could not be put on your PATH ($0)."
    MessageBox MB_OK|MB_ICONEXCLAMATION "$INSTDIR could not be added to your PATH: \
      add it yourself to run ${PRODUCT} from any console." /SD IDOK
  ${Else}
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}
FunctionEnd

; Writes `text` ($R9) into the open UTF-16 file $R8 with @UPDATE_PROGRAM@, and
; @INSTALL_DIR@ and @USER_ID@ escaped for XML, filled in.
!macro WriteTaskLine
  ${WordReplace} "$R9" "@UPDATE_PROGRAM@" "${UPDATE_PROGRAM}" "+" $R9
  ${WordReplace} "$R9" "@INSTALL_DIR@" "$R6" "+" $R9
  ${WordReplace} "$R9" "@USER_ID@" "$R7" "+" $R9
  FileWriteUTF16LE $R8 "$R9"
!macroend

!ifndef NO_UPDATE_TASK
; Registers the user's scheduled update check from the task's XML (update-task.xml). Sets
; $0 to 0 when it is registered, otherwise to what schtasks returned last.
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

  ; The Task Scheduler may not answer yet on a system that has just started: a few tries, a
  ; second apart.
  StrCpy $R4 5
  ${Do}
    nsExec::ExecToLog '"$SYSDIR\schtasks.exe" /Create /F /TN "$task_name" /XML "$PLUGINSDIR\update-task.xml"'
    Pop $0
    IntOp $R4 $R4 - 1
    ${If} $0 == 0
    ${OrIf} $R4 <= 0
      ${Break}
    ${EndIf}
    DetailPrint "The update check could not be scheduled yet (schtasks: $0); trying again."
    Sleep 1000
  ${Loop}
FunctionEnd
!endif

; Sets $1 to NAME when that file in the install folder is a running program (it cannot
; be opened for writing then).
!macro FindRunning NAME
  ${If} ${FileExists} "$INSTDIR\${NAME}"
    ClearErrors
    FileOpen $0 "$INSTDIR\${NAME}" a
    ${If} ${Errors}
      StrCpy $1 "${NAME}"
    ${Else}
      FileClose $0
    ${EndIf}
  ${EndIf}
!macroend

; Sets $1 to a program of the install folder that is running, or "".
Function un.FindRunningProgram
  StrCpy $1 ""
  !insertmacro FindRunning "${TERMINAL_PROGRAM}"
  !insertmacro FindRunning "${UPDATE_PROGRAM}"
  !insertmacro FindRunning "${TOOL_SERVER_PROGRAM}"
  FindFirst $2 $3 "$INSTDIR\*.replaced-*"
  ${DoWhile} $3 != ""
    !insertmacro FindRunning "$3"
    FindNext $2 $3
  ${Loop}
  FindClose $2
FunctionEnd

; Sets $R0 to NAME's path in the install folder when $R0 is still "" and the file is there.
!macro FindProgramToCopy NAME
  ${If} $R0 == ""
  ${AndIf} ${FileExists} "$INSTDIR\${NAME}"
    StrCpy $R0 "$INSTDIR\${NAME}"
  ${EndIf}
!macroend

; Stops the uninstall, with everything still installed and registered.
!macro StopUninstall TEXT
  DetailPrint "${TEXT}"
  MessageBox MB_OK|MB_ICONSTOP "${TEXT}" /SD IDOK
  SetErrorLevel 2
  Abort
!macroend

Section "Uninstall"
  ; Nothing is removed while a program of the folder runs: it could not be deleted, and
  ; nothing would be left to remove it later.
  Call un.FindRunningProgram
  ${If} $1 != ""
    !insertmacro StopUninstall "${PRODUCT} was not uninstalled: $1 is running. \
      Close it (and the assistant or console using it) and uninstall again."
  ${EndIf}

  ; The PATH first, while a program is there to do it. The three programs are one
  ; executable, so any that is left (or a backup of one) does it, started under the update
  ; program's name from a copy: an interrupted update may have left the update program
  ; itself missing.
  StrCpy $R0 ""
  !insertmacro FindProgramToCopy "${UPDATE_PROGRAM}"
  !insertmacro FindProgramToCopy "${TERMINAL_PROGRAM}"
  !insertmacro FindProgramToCopy "${TOOL_SERVER_PROGRAM}"
  !insertmacro FindProgramToCopy "${UPDATE_PROGRAM}.old"
  !insertmacro FindProgramToCopy "${TERMINAL_PROGRAM}.old"
  !insertmacro FindProgramToCopy "${TOOL_SERVER_PROGRAM}.old"
  ${If} $R0 == ""
    DetailPrint "No program of ${PRODUCT} is left to remove $INSTDIR from your PATH."
    MessageBox MB_OK|MB_ICONEXCLAMATION "No program of ${PRODUCT} is left to remove $INSTDIR \
      from your PATH: remove it yourself if it is there." /SD IDOK
  ${Else}
    ${If} $R0 != "$INSTDIR\${UPDATE_PROGRAM}"
      InitPluginsDir
      ClearErrors
      CopyFiles /SILENT "$R0" "$PLUGINSDIR\${UPDATE_PROGRAM}"
      ${If} ${Errors}
        !insertmacro StopUninstall "${PRODUCT} was not uninstalled: $R0 could not be copied to \
          remove its folder from your PATH."
      ${EndIf}
      StrCpy $R0 "$PLUGINSDIR\${UPDATE_PROGRAM}"
    ${EndIf}
    nsExec::ExecToLog '"$R0" --remove-from-path "$INSTDIR"'
    Pop $0
    ${If} $0 != 0
      !insertmacro StopUninstall "${PRODUCT} was not uninstalled: its folder could not be \
        removed from your PATH ($0)."
    ${EndIf}
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}

  !insertmacro DeleteWhenFree "$INSTDIR\${TERMINAL_PROGRAM}"
  !insertmacro DeleteWhenFree "$INSTDIR\${UPDATE_PROGRAM}"
  !insertmacro DeleteWhenFree "$INSTDIR\${TOOL_SERVER_PROGRAM}"
  Delete "$INSTDIR\*.replaced-*"
  ; A program started since the check above stays; so does everything that lets the
  ; uninstall be run again.
  Call un.FindRunningProgram
  ${If} ${FileExists} "$INSTDIR\${TERMINAL_PROGRAM}"
  ${OrIf} ${FileExists} "$INSTDIR\${TOOL_SERVER_PROGRAM}"
  ${OrIf} ${FileExists} "$INSTDIR\${UPDATE_PROGRAM}"
  ${OrIf} $1 != ""
    !insertmacro StopUninstall "${PRODUCT} was not completely uninstalled: one of its \
      programs started meanwhile. Close it and uninstall again."
  ${EndIf}

  ReadRegStr $task_name HKCU "${UNINSTALL_KEY}" "UpdateTaskName"
  ${If} $task_name != ""
    nsExec::ExecToLog '"$SYSDIR\schtasks.exe" /Delete /F /TN "$task_name"'
    Pop $0
  ${EndIf}

  ; What the update program leaves beside the programs: the previous version's backup,
  ; the staging file of an interrupted install, the lock that one install at a time
  ; takes, the folder's identity for staged releases and the update log.
  Delete "$INSTDIR\${TERMINAL_PROGRAM}.old"
  Delete "$INSTDIR\${UPDATE_PROGRAM}.old"
  Delete "$INSTDIR\${TOOL_SERVER_PROGRAM}.old"
  Delete "$INSTDIR\*.old.*.tmp"
  Delete "$INSTDIR\.update_new_*.tmp"
  Delete "$INSTDIR\.update_self_*.tmp"
  Delete "$INSTDIR\.update.trial"
  Delete "$INSTDIR\.update.lock"
  Delete "$INSTDIR\.update.id"
  Delete "$INSTDIR\update.log"
  Delete "$INSTDIR\update.log.1"
  ; What an install cut short leaves.
  Delete "$INSTDIR\*.setup-new"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: files that someone else put there stay.
  RMDir "$INSTDIR"

  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
