# Installs the Debian packages given as arguments when any is missing.
# Sourced by the scripts; needs root (as on a fresh machine) only when
# something must be installed.
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# binutils: objcopy, which tools/make_image.py packs firmware binaries with (the
# tests build a package that way).
BUILD_PACKAGES=(g++ cmake make libgtest-dev python3 binutils)

# The static analysis (scripts/lib/analyze.sh): the two analysers, and the
# mingw compiler whose headers and compile commands platform/win32 is read with.
ANALYZE_PACKAGES=(clang-tidy cppcheck g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64)

# Configures and builds the native tree in $1 with extra CMake arguments.
build_native() {
    local dir="$1"; shift
    cmake -S . -B "$dir" -DQSA_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j"$(nproc)"
}
