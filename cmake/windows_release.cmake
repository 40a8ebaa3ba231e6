# What makes qsaupdate.exe a release: its version resource and application
# manifest, a build that gives the same bytes in any folder, and the zip that
# scripts/release hands to technicians (CPack, ZIP generator). Included from
# the top-level CMakeLists.txt for Windows builds, after the qsaupdate target.

# QSA_PACKAGE_VERSION comes from cmake/package_version.cmake, which has
# checked it reads a.b.c.d with each part 0 to 255.
string(REPLACE "." "," QSA_VERSION_COMMAS "${QSA_PACKAGE_VERSION}")

set(QSA_RELEASE_SOURCE "${CMAKE_SOURCE_DIR}/release")
set(QSA_MANIFEST_FILE "${CMAKE_BINARY_DIR}/qsaupdate.manifest")
configure_file("${QSA_RELEASE_SOURCE}/qsaupdate.manifest.in" "${QSA_MANIFEST_FILE}" @ONLY)
configure_file("${QSA_RELEASE_SOURCE}/version.rc.in" "${CMAKE_BINARY_DIR}/qsaupdate_version.rc" @ONLY)
target_sources(qsaupdate PRIVATE "${CMAKE_BINARY_DIR}/qsaupdate_version.rc")
set_source_files_properties("${CMAKE_BINARY_DIR}/qsaupdate_version.rc" PROPERTIES
                            OBJECT_DEPENDS "${QSA_MANIFEST_FILE}")

# Same commit, same bytes: no link time stamp in the PE header, and no source
# or build folder in the code (file names reach it through __FILE__ and the
# debug information).
foreach(target qsa_platform qsa_core qsa_run_pauses qsa_package_data qsaupdate)
  target_compile_options(${target} PRIVATE
    "$<$<COMPILE_LANGUAGE:C,CXX,ASM>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=>"
    "$<$<COMPILE_LANGUAGE:C,CXX,ASM>:-ffile-prefix-map=${CMAKE_BINARY_DIR}/=>")
endforeach()
target_link_options(qsaupdate PRIVATE -Wl,--no-insert-timestamp)

# The technicians' text (CR LF, for Notepad) and the SHA-256 sums of what the
# zip holds, in the form sha256sum -c reads.
set(QSA_TECHNICIANS_TEXT "${CMAKE_BINARY_DIR}/README.txt")
configure_file("${QSA_RELEASE_SOURCE}/README.txt.in" "${QSA_TECHNICIANS_TEXT}" @ONLY NEWLINE_STYLE CRLF)
set(QSA_SUMS_FILE "${CMAKE_BINARY_DIR}/SHA256SUMS.txt")
add_custom_command(
  OUTPUT "${QSA_SUMS_FILE}"
  COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${QSA_SUMS_FILE}"
          "-DFILES=$<TARGET_FILE:qsaupdate>$<SEMICOLON>${QSA_TECHNICIANS_TEXT}"
          -P "${CMAKE_SOURCE_DIR}/cmake/write_sums.cmake"
  DEPENDS qsaupdate "${QSA_TECHNICIANS_TEXT}" "${CMAKE_SOURCE_DIR}/cmake/write_sums.cmake"
  COMMENT "SHA-256 sums of the release files"
  VERBATIM)
add_custom_target(qsa_release_sums ALL DEPENDS "${QSA_SUMS_FILE}")

install(TARGETS qsaupdate RUNTIME DESTINATION .)
install(FILES "${QSA_TECHNICIANS_TEXT}" "${QSA_SUMS_FILE}" DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME qsaupdate)
set(CPACK_PACKAGE_VERSION "${QSA_PACKAGE_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "qsaupdate-${QSA_PACKAGE_VERSION}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/release")
include(CPack)
