; The NSIS installer of the Windows program: a per-user install into
; %LOCALAPPDATA%\Programs\<product>, built by build-packages from a folder of the program's files.
; It needs no administrator: everything it writes belongs to the current user.
;
; Switches besides NSIS's own /S (silent) and /D=<folder>:
;   /P       passive: progress only, closes by itself
;   /UPDATE  an update in place: the same folder, the running copy given time to end
;   /R       start the program again when done
;   /ARGS …  everything after it is the program's own command line for that restart
;
; What an install leaves: the program's files and uninstall.exe in the install folder, a Start
; menu shortcut carrying the program's application user model identifier (the one its window
; sets, so the taskbar groups and pins the window under it), and an uninstall entry under
; HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\<identifier>. An update rewrites the
; same three in place.
;
; The uninstaller (uninstall.exe; /S for a silent run) removes exactly that, file by file, and
; the install folder once it is empty. The user's data (the window placement in
; %APPDATA%\<identifier>, the page data in %LOCALAPPDATA%\<identifier>) stays unless the
; uninstaller is given /REMOVEDATA.
;
; Defines: PRODUCT_NAME, PUBLISHER, APP_ID (the application user model identifier), VERSION,
; MAIN_EXE, SOURCE_DIR, OUTFILE, FILE_LIST (an include with the uninstaller's Delete and RMDir
; lines for the packed files); SIGN_COMMAND (optional: a command that signs the file it is given,
; run on the uninstaller before it is packed).

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!ifdef SIGN_COMMAND
  !uninstfinalize '${SIGN_COMMAND} "%1"' = 0
!endif

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "StrFunc.nsh"
${StrStr}

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT_NAME}.lnk"

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
ShowInstDetails nevershow
ShowUninstDetails nevershow
Page instfiles
UninstPage instfiles

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT_NAME} installer"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

Var Parameters

; Whether the command line holds `switch` as a word of its own before /ARGS.
!macro HasSwitch switch result
  StrCpy ${result} 0
  ${GetOptions} "$Parameters" "${switch}" $R9
  ${IfNot} ${Errors}
    StrCpy ${result} 1
  ${EndIf}
!macroend

; The text after the first "/ARGS" of the command line, or nothing. The arguments after it are
; quoted by the program wherever they hold a space, a tab or a "/", so the first "/ARGS" that
; stands alone is the switch itself.
Function ProgramArguments
  Push $0
  Push $1
  ${StrStr} $0 " $Parameters " " /ARGS "
  ${If} $0 == ""
    StrCpy $1 ""
  ${Else}
    StrCpy $1 $0 "" 7
    ; trim the space added at the end
    StrCpy $1 $1 -1
  ${EndIf}
  Pop $0
  Exch $1
FunctionEnd

Function .onInit
  ${GetParameters} $Parameters
  ${StrStr} $0 " $Parameters " " /ARGS "
  ; Switches are looked for only before /ARGS; what follows belongs to the program.
  ${If} $0 != ""
    StrLen $1 " $Parameters "
    StrLen $2 $0
    IntOp $1 $1 - $2
    StrCpy $Parameters " $Parameters " $1
  ${EndIf}
  !insertmacro HasSwitch "/P" $3
  ${If} $3 == 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

; Gives the shortcut the application user model identifier through the shell link's property
; store (System.AppUserModel.ID), as the taskbar reads it. A shortcut without it still starts the
; program, so a failure here does not fail the install.
Function SetShortcutAppId
  System::Call "ole32::CoCreateInstance(g '{00021401-0000-0000-C000-000000000046}', p 0, i 1, \
                g '{000214F9-0000-0000-C000-000000000046}', *p .r1) i .r0"
  ${If} $0 != 0
    Return
  ${EndIf}
  ; IShellLinkW -> IPersistFile: Load (5), then IPropertyStore: SetValue (6), Commit (7);
  ; IPersistFile: Save (6).
  System::Call "$1->0(g '{0000010B-0000-0000-C000-000000000046}', *p .r2) i .r0"
  ${If} $0 == 0
    System::Call "$2->5(w '${SHORTCUT}', i 2) i .r0"
    ${If} $0 == 0
      System::Call "$1->0(g '{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}', *p .r3) i .r0"
      ${If} $0 == 0
        ; PROPERTYKEY {9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3} 5, and a PROPVARIANT of VT_LPWSTR.
        System::Call "*(g '{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}', i 5) p .r4"
        System::Call "*(&w${NSIS_MAX_STRLEN} '${APP_ID}') p .r5"
        System::Call "*(&i2 31, &i2 0, &i2 0, &i2 0, p r5, p 0) p .r6"
        System::Call "$3->6(p r4, p r6) i .r0"
        ${If} $0 == 0
          System::Call "$3->7() i .r0"
          ${If} $0 == 0
            System::Call "$2->6(w '${SHORTCUT}', i 1) i .r0"
          ${EndIf}
        ${EndIf}
        System::Free $6
        System::Free $5
        System::Free $4
        System::Call "$3->2()"
      ${EndIf}
    ${EndIf}
    System::Call "$2->2()"
  ${EndIf}
  System::Call "$1->2()"
FunctionEnd

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  ; An update starts while the program it replaces is still ending: wait until its file is free.
  StrCpy $0 0
  ${DoUntil} $0 > 100
    ClearErrors
    ${IfNot} ${FileExists} "$INSTDIR\${MAIN_EXE}"
      ${Break}
    ${EndIf}
    FileOpen $1 "$INSTDIR\${MAIN_EXE}" a
    ${IfNot} ${Errors}
      FileClose $1
      ${Break}
    ${EndIf}
    Sleep 100
    IntOp $0 $0 + 1
  ${Loop}
  File /r "${SOURCE_DIR}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\${MAIN_EXE}" "" "$INSTDIR\${MAIN_EXE}" 0
  Call SetShortcutAppId

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${MAIN_EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Restart"
  !insertmacro HasSwitch "/R" $3
  ${If} $3 == 1
    ${GetParameters} $Parameters
    Call ProgramArguments
    Pop $4
    Exec '"$INSTDIR\${MAIN_EXE}" $4'
  ${EndIf}
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  ; The packed files one by one, never the folder as a whole: the folder may have been chosen
  ; with /D= and hold things of the user's.
  !include "${FILE_LIST}"
  ; Started as uninstall.exe, this runs from a copy in the temporary folder, and the
  ; uninstall.exe it was started as may still be ending (on a busy machine for seconds): wait
  ; until its file can go. Run in place (_?=<folder>) it is that file itself, which cannot go
  ; while it runs: no wait. Either way, what cannot go now is left, with the folder, to go at the
  ; next restart.
  ${If} $EXEDIR != $INSTDIR
    StrCpy $0 0
    ${DoUntil} $0 > 300
      Delete "$INSTDIR\uninstall.exe"
      ${IfNot} ${FileExists} "$INSTDIR\uninstall.exe"
        ${Break}
      ${EndIf}
      Sleep 100
      IntOp $0 $0 + 1
    ${Loop}
  ${EndIf}
  Delete /REBOOTOK "$INSTDIR\uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"
  Delete "${SHORTCUT}"

  ${GetParameters} $Parameters
  ${GetOptions} "$Parameters" "/REMOVEDATA" $0
  ${IfNot} ${Errors}
    RMDir /r "$APPDATA\${APP_ID}"
    RMDir /r "$LOCALAPPDATA\${APP_ID}"
  ${EndIf}

  ; Last, so that the entry is gone only once everything else is.
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
