#!/usr/bin/env bash
# Static analysis of the product code: clang-tidy with the checks chosen in
# .clang-tidy, every warning an error, and cppcheck with its warning,
# performance and portability checks. Fails on any finding of either.
#
#   scripts/lib/analyze.sh
#
# The sources are those of report/, link/, ops/, package/, app/, platform/, sim/ and
# tools/, with the flags the build compiles them with: build-analyze/ holds
# two CMake trees that are configured, never built, for their compile
# commands. native/ covers everything the native build compiles; win32/ is
# the mingw cross build, used for platform/win32 only, which compiles
# nowhere else. Clang reads those files for the mingw target with mingw's
# own C++ headers, and cppcheck with its Windows library.
#
# A finding that is wrong is suppressed at its line with the reason:
#   // NOLINT(check-name): why            (clang-tidy)
#   // cppcheck-suppress id ; why         (cppcheck, on the line before)
# Sourced, it only defines analyze_all.

ANALYZE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
ANALYZE_BUILD="$ANALYZE_ROOT/build-analyze"
ANALYZE_PRODUCT_DIRS=(report/ link/ ops/ package/ app/ platform/ sim/ tools/)
ANALYZE_MINGW=x86_64-w64-mingw32
ANALYZE_CPPCHECK_FLAGS=(--enable=warning,performance,portability --std=c++20 --inline-suppr
                        --error-exitcode=1 --quiet
                        "--template={file}:{line}: {severity}: {message} [{id}]")

# shellcheck source=scripts/lib/deps.sh
source "$ANALYZE_ROOT/scripts/lib/deps.sh"

# analyze_configure DIR ARGS...: configures a tree in build-analyze/DIR for
# its compile commands.
analyze_configure() {
    local dir="$ANALYZE_BUILD/$1"; shift
    cmake -S "$ANALYZE_ROOT" -B "$dir" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" >"$dir.configure.log" 2>&1 \
        || { cat "$dir.configure.log"; return 1; }
}

# analyze_database TREE NAME PREFIX...: the product files of TREE's compile
# commands under PREFIXes, written to build-analyze/NAME/.
analyze_database() {
    local tree="$1" name="$2"; shift 2
    local count
    count=$(python3 "$ANALYZE_ROOT/scripts/lib/compile_db.py" "$ANALYZE_ROOT" \
        "$ANALYZE_BUILD/$tree/compile_commands.json" "$ANALYZE_BUILD/$name/compile_commands.json" "$@") \
        || return 1
    echo "analyze: $count files in $name"
}

# The files of a database, one a line.
analyze_files() {
    python3 -c 'import json, sys; print("\n".join(e["file"] for e in json.load(open(sys.argv[1]))))' \
        "$ANALYZE_BUILD/$1/compile_commands.json"
}

# clang-tidy's extra arguments for the mingw target: clang does not find the
# C++ headers of Debian's "12-posix" mingw compiler by itself.
analyze_mingw_args() {
    local dir
    echo "--extra-arg-before=--target=$ANALYZE_MINGW"
    echo "--extra-arg-before=-nostdinc++"
    while read -r dir; do
        case "$dir" in */c++*) echo "--extra-arg=-isystem$dir" ;; esac
    done < <("$ANALYZE_MINGW-g++-posix" -std=c++20 -E -x c++ - -v </dev/null 2>&1 \
                 | sed -n '/<\.\.\.> search starts/,/End of search/p' | sed -n 's/^ //p')
}

# analyze_tidy NAME [ARGS...]: clang-tidy on every file of the database NAME,
# two at a time; prints the findings of the files that have any.
analyze_tidy() {
    local name="$1"; shift
    analyze_files "$name" | xargs -r -P "$(nproc)" -I{} sh -c '
        file="$1"; shift
        out=$(clang-tidy --quiet --warnings-as-errors="*" "$@" "$file" 2>&1) && exit 0
        printf "%s\n" "$out" | grep -v -e "^[0-9]* warnings\? \(and [0-9]* errors\? \)\?generated\.$" \
            -e "^Suppressed [0-9]* warnings" -e "^Use -header-filter" -e "^Found compiler error"
        exit 1' analyze {} -p "$ANALYZE_BUILD/$name" "$@"
}

analyze_all() {
    ensure_packages "${BUILD_PACKAGES[@]}" "${ANALYZE_PACKAGES[@]}" || return 1
    mkdir -p "$ANALYZE_BUILD"
    analyze_configure native || return 1
    analyze_configure win32 -DCMAKE_TOOLCHAIN_FILE="$ANALYZE_ROOT/cmake/mingw-w64-x86_64.cmake" \
        -DQSA_TESTS=OFF || return 1
    analyze_database native native-product "${ANALYZE_PRODUCT_DIRS[@]}" || return 1
    analyze_database win32 win32-product platform/win32/ || return 1

    local failed=0 start=$SECONDS
    local mingw_args
    mapfile -t mingw_args < <(analyze_mingw_args)
    analyze_tidy native-product || failed=1
    analyze_tidy win32-product "${mingw_args[@]}" || failed=1
    echo "analyze: clang-tidy took $((SECONDS - start)) s"

    start=$SECONDS
    cppcheck --project="$ANALYZE_BUILD/native-product/compile_commands.json" --library=posix \
        -j "$(nproc)" "${ANALYZE_CPPCHECK_FLAGS[@]}" || failed=1
    cppcheck --project="$ANALYZE_BUILD/win32-product/compile_commands.json" --library=windows \
        --platform=win64 -j "$(nproc)" "${ANALYZE_CPPCHECK_FLAGS[@]}" || failed=1
    echo "analyze: cppcheck took $((SECONDS - start)) s"

    [ "$failed" -eq 0 ] && echo "analyze: no findings"
    return $failed
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -uo pipefail
    analyze_all
fi
