#!/usr/bin/env bash
# The fuzz programs (tests/fuzz): building them, running each one for a
# while from its seed corpus, and running every committed crash input.
#
#   scripts/lib/fuzz_regress.sh [seconds]   build, run each program for
#                                           [seconds] (default 20), then
#                                           every regression input
#
# Sourced (by scripts/fuzz or scripts/test) it only defines the functions;
# fuzz_regress [seconds] then does the same as running it. Any crash, leak,
# sanitizer report or failed property makes the result non-zero; the
# crashing input is left under build-fuzz/fuzz-work/<program>/ with a hint
# on keeping it as a regression case.

FUZZ_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
FUZZ_BUILD="$FUZZ_ROOT/build-fuzz"
FUZZ_WORK="$FUZZ_BUILD/fuzz-work"
FUZZ_TARGETS=(reply srec_line program_flash image_version identification address_line options)
FUZZ_PACKAGES=(clang libclang-rt-14-dev cmake make)
# No single input may take this long: the programs never wait for real.
FUZZ_INPUT_TIMEOUT_S=10
FUZZ_RSS_LIMIT_MB=1024

# shellcheck source=scripts/lib/deps.sh
source "$FUZZ_ROOT/scripts/lib/deps.sh"

# Longest input per program: room for a reply of every kind, for images of
# a few dozen lines, for a typed line with plenty to spare.
fuzz_max_len() {
    case "$1" in
        reply) echo 2048 ;;
        program_flash | image_version) echo 8192 ;;
        address_line) echo 256 ;;
        *) echo 4096 ;;
    esac
}

fuzz_build() {
    ensure_packages "${FUZZ_PACKAGES[@]}" || return 1
    CC=clang CXX=clang++ cmake -S "$FUZZ_ROOT" -B "$FUZZ_BUILD" -DQSA_FUZZ=ON -DQSA_TESTS=OFF >/dev/null || return 1
    cmake --build "$FUZZ_BUILD" --target fuzz_all -j2 >/dev/null || {
        cmake --build "$FUZZ_BUILD" --target fuzz_all -j1 2>&1 | grep -E 'error|Error' | head -20
        return 1
    }
}

# A folder to run in: the updater appends its log to uplog.txt in the
# working folder, which would grow with every input.
fuzz_work_folder() {
    mkdir -p "$FUZZ_WORK"
    ln -sfn /dev/null "$FUZZ_WORK/uplog.txt"
}

fuzz_binary() { echo "$FUZZ_BUILD/tests/fuzz/fuzz_$1"; }

# Runs one program for $2 seconds; new inputs go to a working corpus kept
# between runs, the committed seeds are only read.
fuzz_run_target() {
    local target="$1" seconds="$2"
    local own="$FUZZ_WORK/$target"
    mkdir -p "$own/corpus"
    local log="$own/log.txt"
    echo "fuzz: $target for ${seconds}s"
    if (cd "$FUZZ_WORK" && "$(fuzz_binary "$target")" -max_total_time="$seconds" \
            -max_len="$(fuzz_max_len "$target")" -timeout="$FUZZ_INPUT_TIMEOUT_S" \
            -rss_limit_mb="$FUZZ_RSS_LIMIT_MB" -print_final_stats=1 \
            -artifact_prefix="$own/" "$own/corpus" "$FUZZ_ROOT/tests/fuzz/corpus/$target") >"$log" 2>&1; then
        grep -E '^stat::number_of_executed_units' "$log" | sed "s/^/      /"
        return 0
    fi
    echo "fuzz: $target FAILED; the end of its log ($log):"
    grep -v -E '^#[0-9]+' "$log" | tail -40
    local artifact
    for artifact in "$own"/crash-* "$own"/leak-* "$own"/timeout-* "$own"/oom-*; do
        [ -e "$artifact" ] || continue
        echo "fuzz: input kept as $artifact"
        echo "      keep it as a regression: cp '$artifact' '$FUZZ_ROOT/tests/fuzz/regressions/$target/'"
    done
    return 1
}

# Every committed input that once crashed a program must now pass.
fuzz_run_regressions() {
    local failed=0 folder target
    for folder in "$FUZZ_ROOT"/tests/fuzz/regressions/*/; do
        [ -d "$folder" ] || continue
        target="$(basename "$folder")"
        local inputs=()
        local f
        for f in "$folder"*; do [ -f "$f" ] && inputs+=("$f"); done
        [ ${#inputs[@]} -eq 0 ] && continue
        if (cd "$FUZZ_WORK" && "$(fuzz_binary "$target")" -timeout="$FUZZ_INPUT_TIMEOUT_S" \
                -rss_limit_mb="$FUZZ_RSS_LIMIT_MB" "${inputs[@]}") >"$FUZZ_WORK/regressions-$target.txt" 2>&1; then
            echo "fuzz: $target regressions pass (${#inputs[@]})"
        else
            echo "fuzz: $target regression FAILED:"
            grep -v '^Running:\|^Executed' "$FUZZ_WORK/regressions-$target.txt" | tail -30
            failed=1
        fi
    done
    return $failed
}

# Runs every program for $1 seconds, then the regressions.
fuzz_run_all() {
    local seconds="$1" failed=0 target
    fuzz_work_folder
    for target in "${FUZZ_TARGETS[@]}"; do
        fuzz_run_target "$target" "$seconds" || failed=1
    done
    fuzz_run_regressions || failed=1
    return $failed
}

fuzz_regress() {
    local seconds="${1:-20}"
    fuzz_build || { echo "fuzz: build failed"; return 1; }
    fuzz_run_all "$seconds"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -uo pipefail
    fuzz_regress "${1:-20}"
fi
