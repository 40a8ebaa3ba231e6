#!/usr/bin/env bash
# The release, checked as a technician and the service desk rely on it:
# scripts/release runs twice, in two folders of different depth, and the two
# qsaupdate.exe must be byte for byte the same (no link time stamp, no build
# path inside). The zip must hold exactly the executable, the technicians'
# text and the sums, the sums must hold, and the executable must carry the
# package version, a description, no company, and a manifest that runs it
# as the invoker.
#
# The second build is signed with a throw-away code-signing certificate (its
# own CA, made here and removed with the temporary folder): the signature must
# verify against that CA and fail on a changed byte, the sums must be the
# signed file's, and with the signature removed the file must be the unsigned
# one again, apart from the PE checksum and the padding to 8 bytes.
#
# With QSA_RELEASE_EXE_DIR set, the signed qsaupdate.exe and the platform
# check program of that build are left there for the wine stage
# (scripts/lib/windows_test.sh), which then need not build them again.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
source scripts/lib/deps.sh
ensure_packages unzip binutils-mingw-w64-x86-64 osslsigncode openssl python3

T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
FAILURES=0
say() { printf 'release test: %s\n' "$*"; }
fail() { say "FAIL: $*"; FAILURES=$((FAILURES + 1)); }

# release_once NAME WORK [ARGS...]: one release from the working tree into $T/NAME.
release_once() {
    local name="$1" work="$2"
    shift 2
    bash "$ROOT/scripts/release" --worktree --work "$work" --out "$T/$name/out" "$@" >"$T/$name.log" 2>&1 \
        || { tail -n 30 "$T/$name.log" >&2; return 1; }
    mkdir -p "$T/$name/unzipped"
    (cd "$T/$name/unzipped" && unzip -q "$T/$name/out"/qsaupdate-*.zip)
}

# make_signing_certificate DIR: a CA and a code-signing certificate it
# issued, valid for two days, as DIR/ca.crt and DIR/signer.pfx (protected
# with $QSA_SIGN_PASSWORD).
make_signing_certificate() {
    local dir="$1"
    mkdir -p "$dir"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=qsaupdate release test CA" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout "$dir/ca.key" -out "$dir/ca.crt" 2>/dev/null || return 1
    openssl req -newkey rsa:2048 -nodes -subj "/CN=qsaupdate release test signer" \
        -keyout "$dir/signer.key" -out "$dir/signer.csr" 2>/dev/null || return 1
    printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
        "extendedKeyUsage=codeSigning" >"$dir/signer.ext"
    openssl x509 -req -days 2 -in "$dir/signer.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" \
        -CAcreateserial -extfile "$dir/signer.ext" -out "$dir/signer.crt" 2>/dev/null || return 1
    openssl pkcs12 -export -inkey "$dir/signer.key" -in "$dir/signer.crt" -certfile "$dir/ca.crt" \
        -passout env:QSA_SIGN_PASSWORD -out "$dir/signer.pfx"
}

PKI="$T/pki"
export QSA_SIGN_PASSWORD="release test $$ $RANDOM"
make_signing_certificate "$PKI" || { fail "openssl could not make the throw-away certificate"; exit 1; }

# A wrong password is refused before anything is built.
if QSA_SIGN_PASSWORD="not $QSA_SIGN_PASSWORD" bash "$ROOT/scripts/release" --worktree --work "$T/refused" \
       --out "$T/refused/out" --sign "$PKI/signer.pfx" >"$T/refused.log" 2>&1; then
    fail "a release was signed with a wrong password"
elif [ -e "$T/refused/build" ] || ! grep -q "cannot be opened" "$T/refused.log"; then
    fail "a wrong password was not refused before the build: $(tail -n 3 "$T/refused.log")"
fi

release_once first "$T/a" || { fail "the first release build failed"; exit 1; }
release_once second "$T/some/much/deeper/folder/b" --sign "$PKI/signer.pfx" \
    || { fail "the second (signed) release build failed"; exit 1; }

version=$(sed -n 's/^QSA_PACKAGE_VERSION:[A-Z]*=//p' "$T/a/build/CMakeCache.txt")
dir="$T/first/unzipped/qsaupdate-$version"
exe="$dir/qsaupdate.exe"

listing=$(cd "$T/first/unzipped" && find . -type f | sort)
expected=$(printf '%s\n' "./qsaupdate-$version/README.txt" "./qsaupdate-$version/SHA256SUMS.txt" \
                          "./qsaupdate-$version/qsaupdate.exe")
[ "$listing" = "$expected" ] || fail "the zip holds $(echo $listing), not $(echo $expected)"

# The second build's executable before it was signed, by the sum the release
# printed.
unsigned_sum=$(sha256sum <"$exe" | cut -d' ' -f1)
second_unsigned_sum=$(sed -n 's/^release: unsigned qsaupdate.exe //p' "$T/second.log")
if [ "$unsigned_sum" = "$second_unsigned_sum" ]; then
    say "two builds in different folders give the same qsaupdate.exe (${unsigned_sum:0:16}...)"
else
    fail "the two builds differ: ${unsigned_sum:0:16}... and ${second_unsigned_sum:0:16}..."
fi
if grep -aqF "$T" "$exe"; then
    fail "qsaupdate.exe holds a build path"
fi

(cd "$dir" && sha256sum --quiet -c SHA256SUMS.txt) || fail "SHA256SUMS.txt does not match the files"
[ "$(wc -l <"$dir/SHA256SUMS.txt")" -eq 2 ] || fail "SHA256SUMS.txt should name qsaupdate.exe and README.txt"
grep -q $'\r$' "$dir/README.txt" || fail "README.txt lines do not end in CR LF"

resources="$T/resources.rc"
x86_64-w64-mingw32-windres -i "$exe" -O rc -o "$resources" 2>/dev/null || fail "windres cannot read the resources"
commas=${version//./, }
for want in "FILEVERSION $commas" "PRODUCTVERSION $commas" "VALUE \"FileVersion\", \"$version\"" \
            "VALUE \"ProductVersion\", \"$version\"" "VALUE \"FileDescription\"" \
            'requestedExecutionLevel level=""asInvoker""'; do
    grep -qF "$want" "$resources" || fail "no $want in the version resource or manifest"
done
grep -q CompanyName "$resources" && fail "the version resource names a company"
[ "$(grep -c '^1 24 ' "$resources")" -eq 1 ] || fail "qsaupdate.exe should carry exactly one manifest"
headers=$(x86_64-w64-mingw32-objdump -p "$exe")
grep -q $'^Time/Date\t\tThu Jan  1 00:00:00 1970' <<<"$headers" || fail "the PE header carries a link time stamp"
grep -q $'^Entry 4 0000000000000000 00000000 Security Directory' <<<"$headers" \
    || fail "the release built without --sign carries a signature"

# --- the signed release ----------------------------------------------------------

signed_dir="$T/second/unzipped/qsaupdate-$version"
signed="$signed_dir/qsaupdate.exe"
signed_listing=$(cd "$T/second/unzipped" && find . -type f | sort)
[ "$signed_listing" = "$expected" ] || fail "the signed zip holds $(echo $signed_listing)"
(cd "$signed_dir" && sha256sum --quiet -c SHA256SUMS.txt) || fail "the signed release's sums do not match its files"
cmp -s "$dir/README.txt" "$signed_dir/README.txt" || fail "signing changed README.txt"

# verify_signature FILE: osslsigncode's check against the throw-away CA only.
verify_signature() {
    osslsigncode verify -CAfile "$PKI/ca.crt" -in "$1" >"$T/verify.txt" 2>&1
}
if verify_signature "$signed"; then
    for want in "Message digest algorithm  : SHA256" "Text description: K70 QSA instrument updater" \
                "URL description: https://" "Subject: /CN=qsaupdate release test signer"; do
        grep -qF "$want" "$T/verify.txt" || fail "the signature shows no \"$want\""
    done
    say "the signed qsaupdate.exe verifies against the test CA"
else
    fail "the signature does not verify: $(grep -iE 'error|fail' "$T/verify.txt" | head -n 3)"
fi
# One byte of the code changed after signing must break the signature.
cp "$signed" "$T/changed.exe"
offset=$((0x1000))
old=$(od -An -tu1 -j "$offset" -N1 "$T/changed.exe" | tr -d ' ')
printf "\\$(printf '%03o' $(((old + 1) % 256)))" | dd of="$T/changed.exe" bs=1 seek="$offset" conv=notrunc 2>/dev/null
if cmp -s "$signed" "$T/changed.exe"; then
    fail "the byte at $offset could not be changed"
elif verify_signature "$T/changed.exe"; then
    fail "a signed qsaupdate.exe with a changed byte still verifies"
fi

# Signing adds the certificate table at the end and, in the headers, its
# place and the PE checksum; removed again, only the checksum and the zero
# bytes that pad the file to a multiple of 8 remain.
if osslsigncode remove-signature -in "$signed" -out "$T/unsigned-again.exe" >/dev/null 2>&1; then
    python3 - "$exe" "$T/unsigned-again.exe" <<'PY' || fail "the signed file without its signature is not the unsigned one"
import struct, sys
unsigned, stripped = (open(name, "rb").read() for name in sys.argv[1:3])
checksum_at = struct.unpack_from("<I", unsigned, 0x3C)[0] + 4 + 20 + 64  # signature, COFF header, optional header
padding = stripped[len(unsigned):]
problems = []
if len(padding) >= 8 or len(stripped) % 8 or any(padding):
    problems.append(f"{len(unsigned)} bytes became {len(stripped)}, not zero padding to a multiple of 8")
common = min(len(unsigned), len(stripped))
differ = [i for i in range(common) if unsigned[i] != stripped[i] and not checksum_at <= i < checksum_at + 4]
if differ:
    problems.append(f"{len(differ)} bytes differ besides the checksum, the first at {differ[0]:#x}")
for problem in problems:
    print("release test: " + problem)
sys.exit(1 if problems else 0)
PY
else
    fail "osslsigncode cannot remove the signature"
fi

if [ -n "${QSA_RELEASE_EXE_DIR:-}" ] && [ "$FAILURES" -eq 0 ]; then
    mkdir -p "$QSA_RELEASE_EXE_DIR"
    cp "$signed" "$T/some/much/deeper/folder/b/build/tests/windows/qsa_platform_check.exe" "$QSA_RELEASE_EXE_DIR/"
    say "qsaupdate.exe and qsa_platform_check.exe left in $QSA_RELEASE_EXE_DIR for the wine stage"
fi

if [ "$FAILURES" -eq 0 ]; then
    say "passed"
else
    say "$FAILURES failed"
    exit 1
fi
