# The shared start of the Windows test scripts that run under tools/with-wine: a private work
# folder removed on exit, failures counted rather than ending the run, and Linux paths as Wine
# sees them. Sourced with the script's name and a word for its work folder.
script_name="$1"
[ -n "${WINEPREFIX:-}" ] || { echo "$script_name: run it inside tools/with-wine" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/kestol-$2.XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# installed_paths SOURCE-ROOT: sets where a per-user install puts things in this prefix: app_id,
# user, user_dir, installed (and installed_windows, as Windows names it), the Start menu shortcut,
# the uninstall entry's key (nsis_key), and the user's data the program keeps (placement,
# page_data).
installed_paths() {
  app_id="$(sed -n 's/.*IDENTIFIER = "\([^"]*\)";.*/\1/p' "$1/src/config/config.h")"
  user="$(wine cmd /c 'echo %USERNAME%' </dev/null 2>/dev/null | tr -d '\r')"
  user_dir="$WINEPREFIX/drive_c/users/$user"
  [ -d "$user_dir" ] || { echo "$script_name: no folder of the user $user" >&2; exit 1; }
  installed="$user_dir/AppData/Local/Programs/Kestol"
  installed_windows="C:\\users\\$user\\AppData\\Local\\Programs\\Kestol"
  shortcut="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Kestol.lnk"
  nsis_key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$app_id"
  placement="$user_dir/AppData/Roaming/$app_id/.window-state.json"
  page_data="$user_dir/AppData/Local/$app_id/EBWebView/Default/Local Storage/leveldb/000003.log"
}
