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
