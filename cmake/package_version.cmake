# The package version that the updater stamps in the instrument's option
# memory: a build setting, QSA_PACKAGE_VERSION ("a.b.c.d"). The firmware
# image of the package must carry the same version; the image check refuses
# it otherwise. C++ sees it as kPackageVersion in the generated header
# package/package_version.h (include folder QSA_GENERATED_DIR).

set(QSA_PACKAGE_VERSION "16.2.10.2" CACHE STRING
    "Package version a.b.c.d stamped in the instrument; the package's firmware image must carry it")
set(QSA_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")

if(NOT QSA_PACKAGE_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "QSA_PACKAGE_VERSION must be a.b.c.d, not \"${QSA_PACKAGE_VERSION}\"")
endif()
set(qsa_version_value 0)
foreach(qsa_part "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}" "${CMAKE_MATCH_4}")
  if(qsa_part GREATER 255)
    message(FATAL_ERROR "QSA_PACKAGE_VERSION ${QSA_PACKAGE_VERSION}: each part must be 0 to 255")
  endif()
  math(EXPR qsa_version_value "${qsa_version_value} * 256 + ${qsa_part}")
endforeach()
math(EXPR qsa_version_hex "${qsa_version_value}" OUTPUT_FORMAT HEXADECIMAL)
string(SUBSTRING "${qsa_version_hex}" 2 -1 qsa_version_hex)
string(TOUPPER "${qsa_version_hex}" qsa_version_hex)

# Rewritten only on change, so an unchanged version rebuilds nothing.
file(CONFIGURE OUTPUT "${QSA_GENERATED_DIR}/package/package_version.h" CONTENT
"#pragma once
// Generated from the build setting QSA_PACKAGE_VERSION (${QSA_PACKAGE_VERSION}); do not edit.
#include <cstdint>

inline constexpr uint32_t kPackageVersion = 0x${qsa_version_hex}u;
")
