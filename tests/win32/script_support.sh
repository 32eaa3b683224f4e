# The shared start of the Windows test scripts that run under tools/with-wine: a private work
# folder removed on exit, failures counted rather than ending the run, Linux paths as Wine sees
# them, and reads of the prefix's registry. Sourced with the script's name and a word for its
# work folder.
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

# --- The registry of the prefix -------------------------------------------------------------------
# value_in NAME: the value NAME in the output of a key's query, given on standard input.
value_in() { tr -d '\r' | sed -n "s/^    $1    REG_[A-Z_]*    \\{0,1\\}//p"; }
# value KEY NAME: the value NAME of the registry key KEY, or nothing (status 1) without it.
value() { wine reg query "$1" /v "$2" </dev/null 2>/dev/null | value_in "$2" | grep . || return 1; }
key_exists() { wine reg query "$1" </dev/null >/dev/null 2>&1; }
key_gone() { ! key_exists "$1"; }
# key_now KEY: what the key holds when read once more, on one line (the reader's errors with it):
# beside a value that was not what was expected, it tells a query that failed from a value that
# is missing.
key_now() { wine reg query "$1" </dev/null 2>&1 | tr -d '\r' | tr '\n' ';'; }
# expect_value WHAT KEY NAME EXPECTED [NAME EXPECTED...]: each value NAME of KEY is EXPECTED, all
# read by one query of the key (its errors with it, so that a failure tells a query that failed
# from a value that is missing).
expect_value() {
  local what="$1" key="$2" held got
  shift 2
  held="$(wine reg query "$key" </dev/null 2>&1 | tr -d '\r')"
  while (($# >= 2)); do
    got="$(value_in "$1" <<<"$held")"
    [ "$got" = "$2" ] ||
      fail "$what: $1 is '$got', expected '$2'; the key held:" "$(tr '\n' ';' <<<"$held")"
    shift 2
  done
}
# The MSI package's uninstall entry: the key among Windows Installer's uninstall entries (the
# user's or the machine's, as the installer engine keeps them) whose DisplayName is Kestol.
msi_key() {
  local hive
  for hive in HKCU HKLM; do
    wine reg query "$hive\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s \
      </dev/null 2>/dev/null | tr -d '\r' | awk '
        /^HKEY_/ { key = $0 }
        /^    DisplayName    REG_SZ    Kestol$/ { print key }' |
      grep -F '\{' || true
  done | sed 's/^HKEY_CURRENT_USER/HKCU/; s/^HKEY_LOCAL_MACHINE/HKLM/'
}
