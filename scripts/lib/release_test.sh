#!/usr/bin/env bash
# The release, checked as a technician and the service desk rely on it:
# scripts/release runs twice, in two folders of different depth, and the two
# qsaupdate.exe must be byte for byte the same (no link time stamp, no build
# path inside). The zip must hold exactly the executable, the technicians'
# text and the sums, the sums must hold, and the executable must carry the
# package version, a description, no company, and a manifest that runs it
# as the invoker.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
source scripts/lib/deps.sh
ensure_packages unzip binutils-mingw-w64-x86-64

T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
FAILURES=0
say() { printf 'release test: %s\n' "$*"; }
fail() { say "FAIL: $*"; FAILURES=$((FAILURES + 1)); }

# release_once NAME WORK: one release from the working tree into $T/NAME.
release_once() {
    bash "$ROOT/scripts/release" --worktree --work "$2" --out "$T/$1/out" >"$T/$1.log" 2>&1 \
        || { tail -n 30 "$T/$1.log" >&2; return 1; }
    mkdir -p "$T/$1/unzipped"
    (cd "$T/$1/unzipped" && unzip -q "$T/$1/out"/qsaupdate-*.zip)
}

release_once first "$T/a" || { fail "the first release build failed"; exit 1; }
release_once second "$T/some/much/deeper/folder/b" || { fail "the second release build failed"; exit 1; }

version=$(sed -n 's/^QSA_PACKAGE_VERSION:[A-Z]*=//p' "$T/a/build/CMakeCache.txt")
dir="$T/first/unzipped/qsaupdate-$version"
exe="$dir/qsaupdate.exe"

listing=$(cd "$T/first/unzipped" && find . -type f | sort)
expected=$(printf '%s\n' "./qsaupdate-$version/README.txt" "./qsaupdate-$version/SHA256SUMS.txt" \
                          "./qsaupdate-$version/qsaupdate.exe")
[ "$listing" = "$expected" ] || fail "the zip holds $(echo $listing), not $(echo $expected)"

if cmp -s "$exe" "$T/second/unzipped/qsaupdate-$version/qsaupdate.exe"; then
    say "two builds in different folders give the same qsaupdate.exe ($(sha256sum <"$exe" | cut -c1-16)...)"
else
    fail "the two builds differ: $(cmp -l "$exe" "$T/second/unzipped/qsaupdate-$version/qsaupdate.exe" | wc -l) bytes"
fi
# Not required, but worth knowing: CPack takes the entries' times from
# SOURCE_DATE_EPOCH, so the whole zip normally matches too.
if cmp -s "$T/first/out"/qsaupdate-*.zip "$T/second/out"/qsaupdate-*.zip; then
    say "the two zips are identical too"
else
    say "note: the two zips differ (only qsaupdate.exe must match)"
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

if [ "$FAILURES" -eq 0 ]; then
    say "passed"
else
    say "$FAILURES failed"
    exit 1
fi
