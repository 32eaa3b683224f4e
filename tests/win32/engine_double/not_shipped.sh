#!/usr/bin/env bash
# not_shipped.sh PROGRAM DOUBLE SDK_LOADER SOURCE_DIR: the engine double stays out of what ships
# and out of the repository. The folder of the shipped program (what the packages are built
# from) holds no copy of the double, and its WebView2Loader.dll is the SDK's own; the repository
# tracks nothing of the WebView2 SDK and no DLL.
set -uo pipefail
program="$1" double="$2" sdk_loader="$3" source_dir="$4"
folder="$(dirname "$program")"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

double_sum=$(sha256sum <"$double" | cut -d' ' -f1)
while IFS= read -r -d '' file; do
  [ "$(sha256sum <"$file" | cut -d' ' -f1)" = "$double_sum" ] && fail "the double is shipped as $file"
done < <(find "$folder" -type f -print0)
if [ -f "$folder/WebView2Loader.dll" ]; then
  cmp -s "$folder/WebView2Loader.dll" "$sdk_loader" ||
    fail "$folder/WebView2Loader.dll is not the SDK's loader"
else
  fail "no WebView2Loader.dll beside $program"
fi

tracked=$(git -C "$source_dir" ls-files | grep -E '(^|/)WebView2[A-Za-z]*\.(h|idl|tlb)$|\.(dll|lib|winmd)$' || true)
[ -z "$tracked" ] || fail "the repository tracks: $tracked"

[ "$failed" -eq 0 ] && echo "ok: the double is in $(dirname "$double") only"
exit "$failed"
