#!/usr/bin/env bash
# The installation step at exit under Wine, with real installers:
#   install_at_exit.sh INSTALL_AT_EXIT_EXE RECORD_ARGS_EXE
# Run inside tools/with-wine (a private 64-bit prefix with the null graphics driver).
#
# An NSIS and an MSI package are built by packaging/windows/build-packages around
# record-args.exe (playing the installed program, it records the arguments it was started
# with), signed with a minisign key made here, and staged by install-at-exit.exe, which runs the
# installation step at its exit. Each case checks the exit status, the records, the working
# folder, and what the restarted program recorded.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
install_at_exit="$1"
record_args="$2"
[ -n "${WINEPREFIX:-}" ] || { echo "install_at_exit.sh: run it inside tools/with-wine" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/kestol-install.XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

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

minisign -G -W -p "$work/release.pub" -s "$work/release.key" >/dev/null
sign() { # package → base64 of its .minisig
  minisign -S -s "$work/release.key" -m "$1" -t "timestamp:1	version:0.1.3" >/dev/null
  base64 -w0 "$1.minisig"
}
pubkey="$(base64 -w0 "$work/release.pub")"

# --- One run of the program ----------------------------------------------------------------
# run NAME PACKAGE [VAR=VALUE...] -- ARGS...: runs install-at-exit.exe with ARGS; its standard
# error goes to $work/NAME.err and its status to $status.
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

temp_dir="$user_dir/Temp"
mkdir -p "$temp_dir"
arguments=("two words" 'say "hi"' 'C:\my folder\' 'a/b' "--name=x y" plain)

# --- NSIS: installs silently and restarts the program with its arguments -------------------
before="$(working_folders "$temp_dir")"
run nsis "$work/packages/Kestol-0.1.3-setup.exe" -- "${arguments[@]}"
[ "$status" = 0 ] || fail "nsis: status $status"
has_line nsis "test: clean-up before exit" || fail "nsis: the clean-up did not run"
has_text nsis "DEBUG kestol_updater: running on_before_exit hook" || fail "nsis: no before-exit record"
has_text nsis 'with parameters: /S /UPDATE /R /ARGS "two words" "say \"hi\"" "C:\my folder\\" "a/b" "--name=x y" plain' ||
  fail "nsis: not the expected parameters"
has_line nsis "test: the exit goes on" && fail "nsis: the process went on after starting the installer"
# The staged download has a folder of the same form; the installer's is the one that holds it.
installer_folders=0
for folder in $(comm -13 <(echo "$before") <(working_folders "$temp_dir")); do
  [ -f "$folder/Kestol-0.1.3-installer.exe" ] && installer_folders=$((installer_folders + 1))
done
[ "$installer_folders" = 1 ] || fail "nsis: no installer in a new working folder"
if wait_for_record "$work/nsis.record"; then
  cmp -s "$work/nsis.record" "$work/nsis.original" ||
    fail "nsis: restarted with $(tr '\0' '|' <"$work/nsis.record"), started with $(tr '\0' '|' <"$work/nsis.original")"
  printf '%s\0' "${arguments[@]}" | cmp -s - "$work/nsis.original" ||
    fail "nsis: the program saw $(tr '\0' '|' <"$work/nsis.original")"
else
  fail "nsis: the program was not restarted"
fi
[ -f "$installed/kestol.exe" ] || fail "nsis: the program was not installed"

# --- MSI through msiexec, from a temporary folder whose path holds a space -----------------
spaced="$temp_dir/with space"
mkdir -p "$spaced"
# Wine's msiexec drops the doubled quotes inside a property value, which Windows reads as one
# quote each; so the arguments restarted through it here hold no space (the forms with spaces
# are covered by the unit tests of the argument forms).
msi_arguments=(plain --level=2)
run msi "$work/packages/Kestol-0.1.3.msi" KESTOL_TEST_TEMP='C:\users\'"$(basename "$user_dir")"'\Temp\with space' -- "${msi_arguments[@]}"
[ "$status" = 0 ] || fail "msi: status $status"
has_text msi 'msiexec.exe with parameters: /i "C:\users\' || fail "msi: not started through msiexec"
has_text msi '\Temp\with space\Kestol-0.1.3-updater-' || fail "msi: not from the folder with a space"
has_text msi '-installer.msi" /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="plain --level=2"' ||
  fail "msi: not the expected parameters"
has_line msi "test: the exit goes on" && fail "msi: the process went on after starting the installer"
[ -n "$(working_folders "$spaced")" ] || fail "msi: no working folder in the folder with a space"
if wait_for_record "$work/msi.record"; then
  cmp -s "$work/msi.record" "$work/msi.original" ||
    fail "msi: restarted with $(tr '\0' '|' <"$work/msi.record"), started with $(tr '\0' '|' <"$work/msi.original")"
else
  fail "msi: the program was not restarted"
fi
[ -f "$installed/kestol.exe" ] || fail "msi: the program was not installed"

# --- Packages that are never started --------------------------------------------------------
# Each leaves no working folder, starts nothing and ends normally.
never_started() {
  local name="$1"
  [ "$status" = 0 ] || fail "$name: status $status"
  has_text "$name" "Executing updater" && fail "$name: an installer was started"
  has_line "$name" "test: the exit goes on" || fail "$name: the exit did not go on"
  [ "$(working_folders "$temp_dir")" = "$before_case" ] || fail "$name: a working folder was made"
  [ -e "$installed" ] && fail "$name: something was installed"
  [ -e "$work/$name.record" ] && fail "$name: the program was restarted"
  return 0
}

before_case="$(working_folders "$temp_dir")"
run text "$work/packages/notes.txt" -- one
has_line text "WARN kestol_desktop_lib: 업데이트 설치 실패: invalid updater binary format" ||
  fail "text: no warning"
never_started text

run tampered "$work/packages/Kestol-0.1.3-setup.exe" KESTOL_TEST_TAMPER=1 -- one
has_line tampered "WARN kestol_desktop_lib: 업데이트 설치 실패: the staged update package has changed since it was downloaded" ||
  fail "tampered: no warning"
never_started tampered

run poisoned "$work/packages/Kestol-0.1.3-setup.exe" KESTOL_TEST_POISON=1 -- one
has_text poisoned "kestol_desktop_lib" && fail "poisoned: something was recorded"
never_started poisoned

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all installation cases passed" >&2
