; The Windows installer: a per-user install that needs no administrator, into
; %LOCALAPPDATA%\Programs\Veltrano Extension Updater, with a Start-menu shortcut, an
; uninstaller registered under HKCU's Uninstall key, the option to start at login (the same
; Run value that the program's own switch writes) and "start now" at the end.
;
; makensis -DVERSION=0.1.0 -DEXE=path\to\veltrano-extension-updater.exe
;          -DOUTFILE=setup.exe -DICON=app.ico installer.nsi
; Silent: setup.exe /S [/LOGINSTART=0] [/D=folder]; uninstall.exe /S.
; The uninstaller removes the program, its shortcut and its Run value, and keeps the
; user's settings, backups and extension folder.

; A 64-bit installer for the 64-bit program (and for systems that run only 64-bit code).
Target amd64-unicode
!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"

!ifndef VERSION | EXE | OUTFILE | ICON
  !error "VERSION, EXE, OUTFILE and ICON must be defined"
!endif

!define APP_NAME "Veltrano Extension Updater"
!define EXE_NAME "veltrano-extension-updater.exe"
!define PUBLISHER "Quorvel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VeltranoExtensionUpdater"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The command the program itself writes for login: hidden behind the notification-area icon.
!define LOGIN_COMMAND '"$INSTDIR\${EXE_NAME}" --hidden'

Name "${APP_NAME}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${APP_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
ManifestDPIAware true
BrandingText "${APP_NAME} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${APP_NAME} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE_NAME}"
!define MUI_FINISHPAGE_RUN_TEXT "$(start_now)"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The program's seven languages; the installer speaks the user's where it is one of them.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "PortugueseBR"
!insertmacro MUI_LANGUAGE "Spanish"
!insertmacro MUI_LANGUAGE "Japanese"
!insertmacro MUI_LANGUAGE "Turkish"
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "French"

LangString program_section ${LANG_ENGLISH} "${APP_NAME}"
LangString program_section ${LANG_PORTUGUESEBR} "${APP_NAME}"
LangString program_section ${LANG_SPANISH} "${APP_NAME}"
LangString program_section ${LANG_JAPANESE} "${APP_NAME}"
LangString program_section ${LANG_TURKISH} "${APP_NAME}"
LangString program_section ${LANG_SIMPCHINESE} "${APP_NAME}"
LangString program_section ${LANG_FRENCH} "${APP_NAME}"
; The same wording as the switch in the program's side bar.
LangString login_section ${LANG_ENGLISH} "Start at login"
LangString login_section ${LANG_PORTUGUESEBR} "Iniciar ao fazer login"
LangString login_section ${LANG_SPANISH} "Iniciar al iniciar sesión"
LangString login_section ${LANG_JAPANESE} "ログイン時に起動"
LangString login_section ${LANG_TURKISH} "Oturum açılınca başlat"
LangString login_section ${LANG_SIMPCHINESE} "登录时启动"
LangString login_section ${LANG_FRENCH} "Lancer à l'ouverture de session"
LangString start_now ${LANG_ENGLISH} "Start ${APP_NAME} now"
LangString start_now ${LANG_PORTUGUESEBR} "Iniciar o ${APP_NAME} agora"
LangString start_now ${LANG_SPANISH} "Iniciar ${APP_NAME} ahora"
LangString start_now ${LANG_JAPANESE} "${APP_NAME} を今すぐ起動"
LangString start_now ${LANG_TURKISH} "${APP_NAME} uygulamasını şimdi başlat"
LangString start_now ${LANG_SIMPCHINESE} "立即启动 ${APP_NAME}"
LangString start_now ${LANG_FRENCH} "Lancer ${APP_NAME} maintenant"

Section "!$(program_section)" program_section_id
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "/oname=${EXE_NAME}" "${EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\${EXE_NAME}" "" "$INSTDIR\${EXE_NAME}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "$(login_section)" login_section_id
  WriteRegStr HKCU "${RUN_KEY}" "${APP_NAME}" '${LOGIN_COMMAND}'
SectionEnd

; Reinstalled without the option: the program no longer starts at login.
Section "-login off"
  ${IfNot} ${SectionIsSelected} ${login_section_id}
    DeleteRegValue HKCU "${RUN_KEY}" "${APP_NAME}"
  ${EndIf}
SectionEnd

Function .onInit
  ; /LOGINSTART=0 on the command line leaves the option off (for silent installs).
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/LOGINSTART=" $1
  ${IfNot} ${Errors}
  ${AndIf} $1 == "0"
    !insertmacro UnselectSection ${login_section_id}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Delete "$INSTDIR\${EXE_NAME}"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: the folder may have been one the user chose, with files of their own.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${APP_NAME}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The settings, backups (%APPDATA%\Quorvel\VeltranoExtensionUpdater) and the extension
  ; folder are the user's and stay.
SectionEnd
