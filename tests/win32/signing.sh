#!/usr/bin/env bash
# Authenticode signatures of the release packages:
#   signing.sh KESTOL_EXE
# Run inside tools/with-wine (the NSIS installer is run to reach the uninstaller it writes).
#
# A throwaway certificate authority and code-signing certificate are made here;
# packaging/windows/build-packages signs with them the program's files it packs, the NSIS
# installer, its uninstaller and the MSI package. Each is checked with `osslsigncode verify`
# against that root: the files as packed (taken out of the MSI package, and as the NSIS
# installer installs them), and the packages. A copy of each with one byte changed after
# signing fails the check, and so does each file against another root. Without a certificate
# the script says the files are unsigned, and they carry no signature.
set -euo pipefail
program="$1"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$here/script_support.sh" signing.sh signing

# --- A certificate authority and a code-signing certificate, made for this run -------------
cat >"$work/openssl.cnf" <<'EOF'
[req]
distinguished_name = name
[name]
[root]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
for name in root other; do
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/$name.key" -out "$work/$name.pem" \
    -days 2 -subj "/CN=Kestol test root $name" -config "$work/openssl.cnf" -extensions root \
    2>/dev/null
done
openssl req -newkey rsa:2048 -nodes -keyout "$work/signer.key" -out "$work/signer.csr" \
  -subj "/CN=Kestol test signer" -config "$work/openssl.cnf" 2>/dev/null
openssl x509 -req -in "$work/signer.csr" -CA "$work/root.pem" -CAkey "$work/root.key" \
  -CAcreateserial -out "$work/signer.pem" -days 2 -extfile "$work/openssl.cnf" \
  -extensions signer 2>/dev/null

verifies() { # FILE [ROOT]: whether FILE's signature checks out against ROOT (root.pem)
  osslsigncode verify -CAfile "$work/${2:-root}.pem" -in "$1" >"$work/verify.log" 2>&1
}
signed() { osslsigncode extract-signature -in "$1" -out "$work/extracted.sig" >/dev/null 2>&1; }

# Checks FILE (named NAME in messages): it verifies against the run's root, not against
# another, and a copy with one byte changed in its middle verifies no more.
check_signed() {
  local name="$1" file="$2"
  if verifies "$file"; then
    echo "signed and verified: $name" >&2
  else
    fail "$name does not verify: $(tail -3 "$work/verify.log" | tr '\n' ' ')"
    return 0
  fi
  verifies "$file" other && fail "$name verifies against another root"
  local copy="$work/tampered-$(basename "$file")"
  cp "$file" "$copy"
  local size middle byte
  size=$(stat -c %s "$copy")
  middle=$((size / 2))
  byte=$(od -An -tu1 -j "$middle" -N1 "$copy" | tr -d ' ')
  printf "\\$(printf '%03o' $(((byte + 1) % 256)))" |
    dd of="$copy" bs=1 seek="$middle" conv=notrunc status=none
  if verifies "$copy"; then
    fail "$name still verifies after a byte was changed"
  else
    echo "refused after a change: $name" >&2
  fi
  rm -f "$copy"
}

# --- The program's files, signed as they are packed ------------------------------------------
mkdir -p "$work/program"
folder="$(dirname "$program")"
cp "$program" "$work/program/kestol.exe"
cp "$folder/WebView2Loader.dll" "$work/program/"
cp "$folder"/libsodium*.dll "$work/program/"
cp -R "$work/program" "$work/given"

"$root/packaging/windows/build-packages" --files "$work/program" --main kestol.exe \
  --version 0.1.3 --out "$work/signed" --sign-cert "$work/signer.pem" \
  --sign-key "$work/signer.key" >"$work/signed.log" 2>&1 ||
  { cat "$work/signed.log" >&2; exit 1; }
grep -q UNSIGNED "$work/signed.log" && fail "a signed build says it is unsigned"
diff -r "$work/given" "$work/program" >/dev/null || fail "signing changed the given folder"

check_signed "NSIS installer" "$work/signed/Kestol-0.1.3-setup.exe"
check_signed "MSI package" "$work/signed/Kestol-0.1.3.msi"

# The files inside the MSI package.
mkdir -p "$work/msi-files"
(cd "$work/msi-files" && msiextract "$work/signed/Kestol-0.1.3.msi" >/dev/null)
msi_program="$(find "$work/msi-files" -name kestol.exe | head -1)"
if [ -z "$msi_program" ]; then
  fail "no kestol.exe in the MSI package"
else
  check_signed "kestol.exe in the MSI package" "$msi_program"
  sodium="$(find "$work/msi-files" -name 'libsodium*.dll' | head -1)"
  check_signed "$(basename "$sodium") in the MSI package" "$sodium"
  # The loader keeps its publisher's signature: packed as it was given.
  loader="$(find "$work/msi-files" -name WebView2Loader.dll | head -1)"
  cmp -s "$loader" "$work/given/WebView2Loader.dll" || fail "WebView2Loader.dll was changed"
fi

# The files the NSIS installer writes, the uninstaller among them.
wine "$work/signed/Kestol-0.1.3-setup.exe" /S /D="$(windows_path "$work/installed")" \
  </dev/null >/dev/null 2>&1 || fail "the signed NSIS installer did not run: status $?"
for file in kestol.exe uninstall.exe; do
  if [ -f "$work/installed/$file" ]; then
    check_signed "$file as installed" "$work/installed/$file"
  else
    fail "the NSIS installer wrote no $file"
  fi
done
cmp -s "$work/installed/kestol.exe" "$msi_program" ||
  fail "the two packages hold different copies of kestol.exe"
# Uninstalled in place (_?=: the uninstaller runs from where it is, and ends when it is done),
# so that the prefix holds no entry or shortcut of this install.
wine "$(windows_path "$work/installed")\\uninstall.exe" /S _?="$(windows_path "$work/installed")" \
  </dev/null >/dev/null 2>&1 || fail "the signed uninstaller did not run: status $?"
# Run in place, it cannot remove itself while it runs: of the install, uninstall.exe alone is
# left, and it and its folder are set to go at the next restart.
left="$(ls -A "$work/installed" 2>/dev/null | tr '\n' ' ')"
[ "$left" = "uninstall.exe " ] || fail "the uninstaller run in place left: $left"
pending="$(wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' \
  /v PendingFileRenameOperations </dev/null 2>&1 | tr -d '\r')"
# (Each entry is a path and its new name, empty for a removal, as Wine shows them.)
for entry in "\\??\\$(windows_path "$work/installed")\\uninstall.exe\\0\\0" \
  "\\??\\$(windows_path "$work/installed")\\\\0"; do
  [[ "$pending" == *"$entry"* ]] ||
    fail "the uninstaller run in place did not set $entry to go at the next restart: $pending"
done

# --- Without a certificate: said plainly, and nothing signed ---------------------------------
"$root/packaging/windows/build-packages" --files "$work/program" --main kestol.exe \
  --version 0.1.3 --out "$work/unsigned" >"$work/unsigned.log" 2>&1 ||
  { cat "$work/unsigned.log" >&2; exit 1; }
grep -q "^build-packages: UNSIGNED: " "$work/unsigned.log" ||
  fail "an unsigned build does not say so: $(cat "$work/unsigned.log")"
for file in "$work/unsigned/Kestol-0.1.3-setup.exe" "$work/unsigned/Kestol-0.1.3.msi"; do
  signed "$file" && fail "$(basename "$file") of the unsigned build carries a signature"
done

# --- A certificate without its key is refused before anything is built -----------------------
if "$root/packaging/windows/build-packages" --files "$work/program" --main kestol.exe \
  --version 0.1.3 --out "$work/half" --sign-cert "$work/signer.pem" >"$work/half.log" 2>&1; then
  fail "a certificate without a key was accepted"
fi
grep -q "signing needs both --sign-cert and --sign-key" "$work/half.log" ||
  fail "no clear error for a certificate without a key: $(cat "$work/half.log")"
[ -e "$work/half" ] && fail "a package was built without the key"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all signature checks passed" >&2
