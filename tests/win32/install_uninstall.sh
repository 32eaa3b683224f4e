#!/usr/bin/env bash
# What an install leaves in the system, what an update changes and what uninstalling removes,
# for the NSIS installer and the MSI package, read from the prefix's registry (`wine reg query`)
# and file system:
#   install_uninstall.sh KESTOL_EXE
# Run inside tools/with-wine.
#
# The packages are built by packaging/windows/build-packages around the program's files
# (kestol.exe, WebView2Loader.dll, libsodium), as 0.1.3 and as 0.1.4 (whose kestol.exe differs).
# The user's data (a placement file, page data) is there before the first install, and is left
# by every install, update and uninstall except one given the documented switch to remove it.
set -euo pipefail
program="$1"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$here/script_support.sh" install_uninstall.sh install-uninstall

installed_paths "$root"

# --- Packages: 0.1.3 and 0.1.4 of the program's files ----------------------------------------
folder="$(dirname "$program")"
for version in 0.1.3 0.1.4; do
  mkdir -p "$work/program-$version"
  cp "$program" "$work/program-$version/kestol.exe"
  cp "$folder/WebView2Loader.dll" "$folder"/libsodium*.dll "$work/program-$version/"
done
# The later version's program differs from the earlier one (bytes after the image).
printf 'kestol 0.1.4\n' >>"$work/program-0.1.4/kestol.exe"
for version in 0.1.3 0.1.4; do
  "$root/packaging/windows/build-packages" --files "$work/program-$version" --main kestol.exe \
    --version "$version" --out "$work/packages" >"$work/packaging.log" 2>&1 ||
    { cat "$work/packaging.log" >&2; exit 1; }
done

# --- Helpers ------------------------------------------------------------------------------------
make_user_data() {
  mkdir -p "$(dirname "$placement")" "$(dirname "$page_data")"
  printf '{"main":{"width":1200,"height":800,"x":40,"y":30,"maximized":false}}\n' >"$placement"
  printf 'page data of the web application\n' >"$page_data"
  (sha256sum "$placement" "$page_data") >"$work/user-data.sums"
}
user_data_kept() { # WHAT
  sha256sum --quiet -c "$work/user-data.sums" >/dev/null 2>&1 || fail "$1: the user's data was not kept"
}
user_data_gone() { # WHAT; status 1 when something is left
  local placement="$user_dir/AppData/Roaming/$app_id" pages="$user_dir/AppData/Local/$app_id"
  local left=0
  [ -e "$placement" ] && left=1 &&
    fail "$1: the placement folder is still there, holding: $(ls -A "$placement" | tr '\n' ' ')"
  [ -e "$pages" ] && left=1 &&
    fail "$1: the page data folder is still there, holding: $(ls -A "$pages" | tr '\n' ' ')"
  return $left
}
# The command lines of the Windows processes of this prefix that run now (Wine shows a Windows
# process's command line as its own).
prefix_processes() {
  local pid
  for pid in $(pgrep -f -i -- '\.exe'); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" ||
      continue
    { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null
    echo ";"
  done | tr -d '\n'
}

# The program's files are those of VERSION, and nothing else of the program is there.
files_of() { # WHAT VERSION [EXTRA FILE...]
  local what="$1" version="$2"
  shift 2
  local file
  for file in kestol.exe WebView2Loader.dll $(cd "$work/program-$version" && ls libsodium*.dll); do
    cmp -s "$installed/$file" "$work/program-$version/$file" ||
      fail "$what: $file is not that of $version"
  done
  local expected listed
  expected="$( (cd "$work/program-$version" && ls; (($# == 0)) || printf '%s\n' "$@") | sort)"
  listed="$(cd "$installed" && ls | sort)"
  [ "$listed" = "$expected" ] || fail "$what: the install folder holds $(echo $listed)"
}

# The shortcut starts the installed program.
shortcut_to_program() { # WHAT
  if [ -f "$shortcut" ]; then
    grep -aqF "$installed_windows\\kestol.exe" "$shortcut" ||
      fail "$1: the shortcut does not point at $installed_windows\\kestol.exe"
  else
    fail "$1: no Start menu shortcut"
  fi
  local others
  others="$(find "$(dirname "$shortcut")" -name '*.lnk' ! -name Kestol.lnk)"
  [ -z "$others" ] || fail "$1: other shortcuts: $others"
}

# Waits until the registry key KEY is gone (an uninstaller may go on after its start returned).
wait_key_gone() {
  for _ in $(seq 1 240); do
    key_exists "$1" || return 0
    sleep 0.25
  done
  return 1
}

# --- The installer asks for no administrator ----------------------------------------------------
wrestool -x --raw -t 24 "$work/packages/Kestol-0.1.3-setup.exe" >"$work/setup.manifest" \
  2>/dev/null || true
grep -q 'level="asInvoker"' "$work/setup.manifest" ||
  fail "nsis: the installer's manifest does not run it as the invoking user"
# The MSI summary's word count (msiinfo names it "Source"): bit 3 set, "elevated privileges are
# not required".
word_count="$(msiinfo suminfo "$work/packages/Kestol-0.1.3.msi" | sed -n 's/^Source: \([0-9]*\).*/\1/p')"
[ -n "$word_count" ] && (((word_count & 8) != 0)) ||
  fail "msi: the package asks for elevated privileges (word count '$word_count')"

# --- NSIS: install ------------------------------------------------------------------------------
make_user_data
wine "$work/packages/Kestol-0.1.3-setup.exe" /S </dev/null >/dev/null 2>&1 ||
  fail "nsis install: status $?"
files_of "nsis install" 0.1.3 uninstall.exe
shortcut_to_program "nsis install"
expect_value "nsis install" "$nsis_key" \
  DisplayName Kestol \
  DisplayVersion 0.1.3 \
  Publisher kestol \
  DisplayIcon "$installed_windows\\kestol.exe,0" \
  InstallLocation "$installed_windows" \
  UninstallString "\"$installed_windows\\uninstall.exe\"" \
  QuietUninstallString "\"$installed_windows\\uninstall.exe\" /S" \
  NoModify 0x1 \
  NoRepair 0x1
size_kb=$(( $(du -sk --apparent-size "$installed" | cut -f1) ))
estimated=$(( $(value "$nsis_key" EstimatedSize || echo 0) ))
((estimated > 0 && estimated >= size_kb - 8 && estimated <= size_kb + 8)) ||
  fail "nsis install: EstimatedSize $estimated KB for $size_kb KB of files"
user_data_kept "nsis install"

# --- NSIS: an update in place -----------------------------------------------------------------
wine "$work/packages/Kestol-0.1.4-setup.exe" /S /UPDATE </dev/null >/dev/null 2>&1 ||
  fail "nsis update: status $?"
files_of "nsis update" 0.1.4 uninstall.exe
shortcut_to_program "nsis update"
expect_value "nsis update" "$nsis_key" DisplayVersion 0.1.4 \
  QuietUninstallString "\"$installed_windows\\uninstall.exe\" /S"
user_data_kept "nsis update"

# --- NSIS: uninstall through the entry's quiet uninstall string ----------------------------------
quiet="$(value "$nsis_key" QuietUninstallString || true)"
uninstaller="$(sed -n 's/^"\([^"]*\)" \/S$/\1/p' <<<"$quiet")"
wine "$uninstaller" /S </dev/null >/dev/null 2>&1 || fail "nsis uninstall: status $?"
wait_key_gone "$nsis_key" || fail "nsis uninstall: the uninstall entry is still there"
[ -e "$installed" ] && fail "nsis uninstall: the install folder is still there: $(ls -A "$installed")"
[ -e "$shortcut" ] && fail "nsis uninstall: the shortcut is still there"
user_data_kept "nsis uninstall"

# --- NSIS: a folder of the user's own (/D=) keeps what the program did not put there ------------
mkdir -p "$work/chosen"
printf 'notes of the user\n' >"$work/chosen/notes.txt"
wine "$work/packages/Kestol-0.1.3-setup.exe" /S /D="$(windows_path "$work/chosen")" \
  </dev/null >/dev/null 2>&1 || fail "nsis install into a chosen folder: status $?"
[ -f "$work/chosen/kestol.exe" ] || fail "nsis install into a chosen folder: no kestol.exe"
wine "$(windows_path "$work/chosen")\\uninstall.exe" /S </dev/null >/dev/null 2>&1 || true
wait_key_gone "$nsis_key" || fail "nsis uninstall from a chosen folder: the entry is still there"
[ "$(ls -A "$work/chosen" 2>/dev/null)" = notes.txt ] ||
  fail "nsis uninstall from a chosen folder: left $(ls -A "$work/chosen" 2>/dev/null | tr '\n' ' ')"

# --- NSIS: uninstall with /REMOVEDATA takes the user's data too ----------------------------------
wine "$work/packages/Kestol-0.1.3-setup.exe" /S </dev/null >/dev/null 2>&1 ||
  fail "nsis reinstall: status $?"
wine "$installed_windows\\uninstall.exe" /S /REMOVEDATA </dev/null >/dev/null 2>&1 || true
wait_key_gone "$nsis_key" || fail "nsis uninstall /REMOVEDATA: the entry is still there"
[ -e "$installed" ] &&
  fail "nsis uninstall /REMOVEDATA: the install folder is still there: $(ls -A "$installed")"
user_data_gone "nsis uninstall /REMOVEDATA" || true

# --- MSI: the package's shortcut identity and icon ---------------------------------------------
msiinfo export "$work/packages/Kestol-0.1.3.msi" MsiShortcutProperty | tr -d '\r' |
  grep -qxF "AppUserModelId	StartMenuShortcut	System.AppUserModel.ID	$app_id" ||
  fail "msi: the shortcut does not carry the application user model identifier $app_id"
msiinfo export "$work/packages/Kestol-0.1.3.msi" Property | tr -d '\r' |
  grep -qxF "ARPPRODUCTICON	ProgramIcon" || fail "msi: no icon for the uninstall entry"
# (msiinfo writes a table's binary streams into a folder of the table's name, here in $work.)
(cd "$work" && msiinfo export "$work/packages/Kestol-0.1.3.msi" Icon) | tr -d '\r' |
  grep -q '^ProgramIcon	' || fail "msi: the icon is not in the package"
cmp -s "$work/Icon/Icon.ProgramIcon" "$root/icons/icon.ico" ||
  fail "msi: the uninstall entry's icon is not the program's icon"

# --- MSI: install --------------------------------------------------------------------------------
make_user_data
wine msiexec /i "$(windows_path "$work/packages/Kestol-0.1.3.msi")" /quiet </dev/null >/dev/null 2>&1 ||
  fail "msi install: status $?"
files_of "msi install" 0.1.3
shortcut_to_program "msi install"
key="$(msi_key)"
if [ "$(printf '%s' "$key" | grep -c .)" != 1 ]; then
  fail "msi install: not one uninstall entry: $key"
else
  product="${key##*\\}"
  expect_value "msi install" "$key" DisplayVersion 0.1.3 Publisher kestol \
    UninstallString "MsiExec.exe /X$product"
fi
user_data_kept "msi install"

# --- MSI: the later version replaces the earlier one ---------------------------------------------
wine msiexec /i "$(windows_path "$work/packages/Kestol-0.1.4.msi")" /quiet </dev/null >/dev/null 2>&1 ||
  fail "msi upgrade: status $?"
files_of "msi upgrade" 0.1.4
shortcut_to_program "msi upgrade"
key="$(msi_key)"
if [ "$(printf '%s' "$key" | grep -c .)" != 1 ]; then
  fail "msi upgrade: not one uninstall entry: $key"
else
  expect_value "msi upgrade" "$key" DisplayVersion 0.1.4
fi
user_data_kept "msi upgrade"

# --- MSI: uninstall ------------------------------------------------------------------------------
product="${key##*\\}"
wine msiexec /x "$product" /quiet </dev/null >/dev/null 2>&1 || fail "msi uninstall: status $?"
[ -z "$(msi_key)" ] || fail "msi uninstall: the uninstall entry is still there"
[ -e "$installed" ] && fail "msi uninstall: the install folder is still there: $(ls -A "$installed")"
[ -e "$shortcut" ] && fail "msi uninstall: the shortcut is still there"
user_data_kept "msi uninstall"

# --- MSI: uninstall with REMOVEDATA=1 takes the user's data too --------------------------------
wine msiexec /i "$(windows_path "$work/packages/Kestol-0.1.4.msi")" /quiet </dev/null >/dev/null 2>&1 ||
  fail "msi reinstall: status $?"
key="$(msi_key)"
[ "$(printf '%s' "$key" | grep -c .)" = 1 ] || fail "msi reinstall: not one uninstall entry: $key"
# With the installer engine's notes and the system's errors, which say whether the removal ran
# and how, should it leave anything.
WINEDEBUG=err+all,+msi wine msiexec /x "${key##*\\}" /quiet REMOVEDATA=1 </dev/null >/dev/null \
  2>"$work/remove-data.log" || fail "msi uninstall REMOVEDATA=1: status $?"
[ -z "$(msi_key)" ] || fail "msi uninstall REMOVEDATA=1: the uninstall entry is still there"
[ -e "$installed" ] && fail "msi uninstall REMOVEDATA=1: the install folder is still there"
if ! user_data_gone "msi uninstall REMOVEDATA=1"; then
  echo "--- the removal's custom actions and the errors of the uninstall:" >&2
  grep -aE 'err:|FindCommandShell|RemoveData|HANDLE_CustomType50|wait_process_handle' \
    "$work/remove-data.log" >&2
  echo "--- Windows processes of this prefix still running: $(prefix_processes)" >&2
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all install and uninstall checks passed" >&2
