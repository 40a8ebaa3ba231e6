# Cross-build of qsaupdate.exe for 64-bit Windows with Debian's mingw-w64
# (packages g++-mingw-w64-x86-64-posix and binutils-mingw-w64-x86-64).
# Use: cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DQSA_TESTS=OFF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QSA_MINGW_PREFIX x86_64-w64-mingw32)

# The -posix flavour brings std::thread and friends should any code need them;
# plain names are the fall-back on systems that only have one flavour.
find_program(CMAKE_C_COMPILER NAMES ${QSA_MINGW_PREFIX}-gcc-posix ${QSA_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${QSA_MINGW_PREFIX}-g++-posix ${QSA_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${QSA_MINGW_PREFIX}-windres REQUIRED)
set(CMAKE_ASM_COMPILER "${CMAKE_C_COMPILER}")

set(CMAKE_FIND_ROOT_PATH /usr/${QSA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
