#!/usr/bin/env bash
# The installation step at exit under Wine, with real installers:
#   install_at_exit.sh INSTALL_AT_EXIT_EXE RECORD_ARGS_EXE MSI_PROPERTIES_EXE
# Run inside tools/with-wine (a private 64-bit prefix with the null graphics driver).
#
# An NSIS and an MSI package are built by packaging/windows/build-packages around
# record-args.exe (playing the installed program, it records the arguments it was started
# with), zipped, signed with a minisign key made here, and staged by install-at-exit.exe, which
# runs the installation step at its exit. Each case checks the exit status, the records, the
# working folder, that the staged download is gone, and what the restarted program recorded.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
install_at_exit="$1"
record_args="$2"
msi_properties="$3"
source "$here/script_support.sh" install_at_exit.sh install

user_dir="$WINEPREFIX/drive_c/users/$(id -un)"
[ -d "$user_dir" ] || user_dir="$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -1)"
installed="$user_dir/AppData/Local/Programs/Kestol"

# --- Packages and signatures ---------------------------------------------------------------
mkdir -p "$work/program" "$work/packages"
cp "$record_args" "$work/program/kestol.exe"
"$root/packaging/windows/build-packages" --files "$work/program" --main kestol.exe \
  --version 0.1.3 --out "$work/packages" >"$work/packaging.log" 2>&1 ||
  { cat "$work/packaging.log" >&2; exit 1; }
printf 'just some text, not an installer\n' >"$work/packages/notes.txt"
nsis_package="$work/packages/Kestol-0.1.3-setup.exe"
msi_package="$work/packages/Kestol-0.1.3.msi"

# Zip packages: the NSIS installer as setup.exe; the MSI package after a text file; an archive
# whose second entry climbs out of its folder; one that unpacks to one byte more than the cap
# (1 GiB) and holds an installer that would install were the cap not kept.
/usr/bin/python3 - "$work/packages" <<'PY'
import sys
import zipfile

out = sys.argv[1]
setup = open(f"{out}/Kestol-0.1.3-setup.exe", "rb").read()
msi = open(f"{out}/Kestol-0.1.3.msi", "rb").read()


def make(name, entries):
    with zipfile.ZipFile(f"{out}/{name}", "w", zipfile.ZIP_DEFLATED) as archive:
        for entry, data in entries:
            archive.writestr(entry, data)


make("setup.zip", [("setup.exe", setup)])
make("msi.zip", [("readme.txt", b"read me first\n"), ("Kestol.msi", msi)])
make("slip.zip", [("setup.exe", setup), ("../escaped.exe", setup)])
with zipfile.ZipFile(f"{out}/over-cap.zip", "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
    archive.writestr("setup.exe", setup)
    with archive.open("payload.bin", "w") as payload:
        block = bytes(1 << 20)
        for _ in range(1024):
            payload.write(block)
        payload.write(b"\0")
PY

minisign -G -W -p "$work/release.pub" -s "$work/release.key" >/dev/null
sign() { # package → base64 of its .minisig
  minisign -S -s "$work/release.key" -m "$1" -t "timestamp:1	version:0.1.3" >/dev/null
  base64 -w0 "$1.minisig"
}
pubkey="$(base64 -w0 "$work/release.pub")"

# --- One run of the program ----------------------------------------------------------------
# run NAME PACKAGE [VAR=VALUE...] -- ARGS...: runs install-at-exit.exe with ARGS; its standard
# error goes to $work/NAME.err, its status to $status, and the name of the folder it staged the
# package in to $staged.
run() {
  local name="$1" package="$2"
  shift 2
  local settings=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    settings+=("$1")
    shift
  done
  shift
  rm -rf "$installed"
  set +e
  env KESTOL_TEST_PACKAGE="$(windows_path "$package")" \
    KESTOL_TEST_SIGNATURE="$(sign "$package")" KESTOL_TEST_PUBKEY="$pubkey" \
    KESTOL_TEST_RECORD="$(windows_path "$work/$name.record")" \
    KESTOL_TEST_ARGUMENTS="$(windows_path "$work/$name.original")" \
    "${settings[@]}" wine "$install_at_exit" "$@" </dev/null >/dev/null 2>"$work/$name.raw"
  status=$?
  tr -d '\r' <"$work/$name.raw" >"$work/$name.err"
  set -e
  staged="$(sed -n 's/^test: staged in //p' "$work/$name.err")"
  staged="${staged##*\\}"
  echo "--- $name: status $status" >&2
  cat "$work/$name.err" >&2
}

# Waits for the restarted program's record (the installer runs on after the program ended).
wait_for_record() {
  local file="$1"
  for _ in $(seq 1 1200); do
    [ -f "$file" ] && return 0
    sleep 0.25
  done
  return 1
}

has_line() { grep -qxF -- "$2" "$work/$1.err"; }
has_text() { grep -qF -- "$2" "$work/$1.err"; }
working_folders() { find "$1" -maxdepth 1 -name 'Kestol-0.1.3-updater-??????' 2>/dev/null | sort; }
shown() { tr '\0' '|' <"$1"; }

# The record of the restarted program matches the arguments install-at-exit.exe saw, and those
# are the ones it was given.
restarted_with() {
  local name="$1"
  shift
  if wait_for_record "$work/$name.record"; then
    cmp -s "$work/$name.record" "$work/$name.original" ||
      fail "$name: restarted with $(shown "$work/$name.record"), started with $(shown "$work/$name.original")"
    printf '%s\0' "$@" | cmp -s - "$work/$name.original" ||
      fail "$name: the program saw $(shown "$work/$name.original")"
  else
    fail "$name: the program was not restarted"
  fi
}

# started NAME TEMP_DIR INSTALLER BEFORE: the installer was started from the one new working
# folder in TEMP_DIR (BEFORE lists the working folders there before the run), which holds the
# file INSTALLER; the staged download is gone; the process ended at once with status 0.
started() {
  local name="$1" temp="$2" installer="$3" before="$4"
  [ "$status" = 0 ] || fail "$name: status $status"
  has_line "$name" "test: clean-up before exit" || fail "$name: the clean-up did not run"
  has_text "$name" "DEBUG kestol_updater: running on_before_exit hook" ||
    fail "$name: no before-exit record"
  has_line "$name" "test: the exit goes on" && fail "$name: the process went on after starting the installer"
  [ -n "$staged" ] || fail "$name: the staged folder was not named"
  [ -e "$temp/$staged" ] && fail "$name: the staged download $staged was left behind"
  local new
  new="$(comm -13 <(echo "$before") <(working_folders "$temp"))"
  [ "$(printf '%s' "$new" | grep -c .)" = 1 ] || fail "$name: not one new working folder: $new"
  [ -f "$new/$installer" ] || fail "$name: no $installer in the working folder $new"
  return 0
}

# The MSI package has one product code; each MSI case starts with it not installed.
forget_msi() {
  wine msiexec /x "$(windows_path "$msi_package")" /qn </dev/null >/dev/null 2>&1 || true
}

temp_dir="$user_dir/Temp"
mkdir -p "$temp_dir"
arguments=("two words" 'say "hi" there' 'C:\my folder\' 'a\"b' 'a/b' "--name=x y" plain)

# --- NSIS: installs silently and restarts the program with its arguments -------------------
before="$(working_folders "$temp_dir")"
run nsis "$nsis_package" -- "${arguments[@]}"
started nsis "$temp_dir" Kestol-0.1.3-installer.exe "$before"
has_text nsis 'with parameters: /S /UPDATE /R /ARGS "two words" "say \"hi\" there" "C:\my folder\\" a\\\"b "a/b" "--name=x y" plain' ||
  fail "nsis: not the expected parameters"
restarted_with nsis "${arguments[@]}"
[ -f "$installed/kestol.exe" ] || fail "nsis: the program was not installed"

# --- NSIS with the download held open by another: the installer starts all the same ---------
# The download's folder cannot go now; that is recorded, and a later start removes it.
before="$(working_folders "$temp_dir")"
run held "$nsis_package" KESTOL_TEST_HOLD=1 -- plain
[ "$status" = 0 ] || fail "held: status $status"
has_text held "Executing updater" || fail "held: no installer was started"
has_line held "test: the exit goes on" && fail "held: the process went on after starting the installer"
has_text held "WARN kestol_desktop_lib: 받은 업데이트 폴더를 지우지 못했다: " ||
  fail "held: the folder that stayed was not recorded"
has_text held "\\$staged (다음 시작 때 지운다)" || fail "held: the record does not name $staged"
restarted_with held plain
[ -n "$staged" ] && rm -rf "${temp_dir:?}/$staged"

# --- A zip holding setup.exe: unpacked, and that NSIS installer started ---------------------
before="$(working_folders "$temp_dir")"
run zip-nsis "$work/packages/setup.zip" -- "${arguments[@]}"
started zip-nsis "$temp_dir" setup.exe "$before"
has_text zip-nsis '\setup.exe with parameters: /S /UPDATE /R /ARGS "two words"' ||
  fail "zip-nsis: the unpacked setup.exe was not started as an NSIS installer"
restarted_with zip-nsis "${arguments[@]}"
[ -f "$installed/kestol.exe" ] || fail "zip-nsis: the program was not installed"

# --- MSI through msiexec, from a temporary folder whose path holds a space -----------------
spaced="$temp_dir/with space"
spaced_windows='C:\users\'"$(basename "$user_dir")"'\Temp\with space'
mkdir -p "$spaced"
# Wine's msiexec drops every quote of its command line before the engine reads the properties
# (the doubled ones in LAUNCHAPPARGS included), so the arguments restarted through it here hold
# no space; the msi-engine case below gives the engine the same properties directly.
msi_arguments=(plain --level=2 'C:\dir\')
forget_msi
before="$(working_folders "$spaced")"
run msi "$msi_package" KESTOL_TEST_TEMP="$spaced_windows" -- "${msi_arguments[@]}"
started msi "$spaced" Kestol-0.1.3-installer.msi "$before"
has_text msi 'msiexec.exe with parameters: /i "C:\users\' || fail "msi: not started through msiexec"
has_text msi '\Temp\with space\Kestol-0.1.3-updater-' || fail "msi: not from the folder with a space"
has_text msi '-installer.msi" /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="plain --level=2 C:\dir\"' ||
  fail "msi: not the expected parameters"
restarted_with msi "${msi_arguments[@]}"
[ -f "$installed/kestol.exe" ] || fail "msi: the program was not installed"

# --- A zip holding an MSI package after a text file ---------------------------------------
forget_msi
before="$(working_folders "$temp_dir")"
run zip-msi "$work/packages/msi.zip" -- "${msi_arguments[@]}"
started zip-msi "$temp_dir" Kestol.msi "$before"
has_text zip-msi '\Kestol.msi" /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=' ||
  fail "zip-msi: the unpacked package was not started through msiexec"
restarted_with zip-msi "${msi_arguments[@]}"
[ -f "$installed/kestol.exe" ] || fail "zip-msi: the program was not installed"

# --- The MSI properties with spaces, quotes and backslashes, read by the engine itself ------
forget_msi
rm -rf "$installed"
set +e
env KESTOL_TEST_PACKAGE="$(windows_path "$msi_package")" \
  KESTOL_TEST_ARGUMENTS="$(windows_path "$work/msi-engine.original")" \
  KESTOL_TEST_RECORD="$(windows_path "$work/msi-engine.record")" \
  wine "$msi_properties" "${arguments[@]}" </dev/null >/dev/null 2>"$work/msi-engine.raw"
status=$?
set -e
tr -d '\r' <"$work/msi-engine.raw" >"$work/msi-engine.err"
echo "--- msi-engine: status $status" >&2
cat "$work/msi-engine.err" >&2
[ "$status" = 0 ] || fail "msi-engine: status $status"
has_line msi-engine 'msi-properties: AUTOLAUNCHAPP=True LAUNCHAPPARGS="""two words"" ""say \""hi\"" there"" ""C:\my folder\\"" ""a\\\""b"" a/b --name=""x y"" plain"' ||
  fail "msi-engine: not the expected properties"
restarted_with msi-engine "${arguments[@]}"
[ -f "$installed/kestol.exe" ] || fail "msi-engine: the program was not installed"
forget_msi

# --- Packages that are never started --------------------------------------------------------
# Each starts nothing, installs nothing, removes the staged download and ends normally. Plain
# text, a tampered package and a poisoned lock make no working folder; a refused archive
# leaves its working folder, empty, since the whole archive is checked before anything is
# written.
never_started() {
  local name="$1" folder="${2:-none}"
  [ "$status" = 0 ] || fail "$name: status $status"
  has_text "$name" "Executing updater" && fail "$name: an installer was started"
  has_line "$name" "test: the exit goes on" || fail "$name: the exit did not go on"
  [ -n "$staged" ] || fail "$name: the staged folder was not named"
  [ -e "$temp_dir/$staged" ] && fail "$name: the staged download $staged was left behind"
  local new
  new="$(comm -13 <(echo "$before_case") <(working_folders "$temp_dir"))"
  if [ "$folder" = none ]; then
    [ -z "$new" ] || fail "$name: a working folder was made"
  else
    [ "$(printf '%s' "$new" | grep -c .)" = 1 ] || fail "$name: not one new working folder: $new"
    [ -z "$(find "$new" -mindepth 1)" ] || fail "$name: something was unpacked: $(find "$new" -mindepth 1)"
  fi
  [ -e "$installed" ] && fail "$name: something was installed"
  [ -e "$work/$name.record" ] && fail "$name: the program was restarted"
  before_case="$(working_folders "$temp_dir")"
  return 0
}

before_case="$(working_folders "$temp_dir")"
run text "$work/packages/notes.txt" -- one
has_line text "WARN kestol_desktop_lib: 업데이트 설치 실패: invalid updater binary format" ||
  fail "text: no warning"
never_started text

run tampered "$nsis_package" KESTOL_TEST_TAMPER=1 -- one
has_line tampered "WARN kestol_desktop_lib: 업데이트 설치 실패: the staged update package has changed since it was downloaded" ||
  fail "tampered: no warning"
never_started tampered

run poisoned "$nsis_package" KESTOL_TEST_POISON=1 -- one
has_text poisoned "kestol_desktop_lib" && fail "poisoned: something was recorded"
never_started poisoned

run zip-slip "$work/packages/slip.zip" -- one
has_line zip-slip 'WARN kestol_desktop_lib: 업데이트 설치 실패: the update archive'"'"'s entry `../escaped.exe` would land outside its folder' ||
  fail "zip-slip: no warning"
[ -e "$temp_dir/escaped.exe" ] && fail "zip-slip: the entry was written outside its folder"
never_started zip-slip empty-folder

run over-cap "$work/packages/over-cap.zip" -- one
has_line over-cap "WARN kestol_desktop_lib: 업데이트 설치 실패: the update archive unpacks to more than 1073741824 bytes" ||
  fail "over-cap: no warning"
never_started over-cap empty-folder

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all installation cases passed" >&2
