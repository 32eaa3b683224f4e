; The NSIS installer of the Windows program: a per-user install into
; %LOCALAPPDATA%\Programs\<product>, built by build-packages from a folder of the program's files.
;
; Switches besides NSIS's own /S (silent) and /D=<folder>:
;   /P       passive: progress only, closes by itself
;   /UPDATE  an update in place: the same folder, the running copy given time to end
;   /R       start the program again when done
;   /ARGS …  everything after it is the program's own command line for that restart
;
; Defines: PRODUCT_NAME, VERSION, MAIN_EXE, SOURCE_DIR, OUTFILE.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "StrFunc.nsh"
${StrStr}

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
ShowInstDetails nevershow
Page instfiles

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT_NAME} installer"
VIAddVersionKey "LegalCopyright" "${PRODUCT_NAME}"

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

Section "Install"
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
  RMDir /r "$INSTDIR"
SectionEnd
