# Windows: the package files travel as resources of type "BINFILE" under the
# manifest's numeric ids, read back at run time with FindResourceA and
# LockResource. The resource script is generated from the id/file lists so
# that the manifest stays the one place that names the files.
#
# Needs QSA_PACKAGE_IDS and QSA_PACKAGE_FILES: two lists of equal length, the
# resource id and the full path of each package file, in the same order.

if(NOT DEFINED QSA_PACKAGE_IDS OR NOT DEFINED QSA_PACKAGE_FILES)
  message(FATAL_ERROR "QSA_PACKAGE_IDS and QSA_PACKAGE_FILES must be set before win32_resources.cmake")
endif()

list(LENGTH QSA_PACKAGE_IDS qsa_id_count)
list(LENGTH QSA_PACKAGE_FILES qsa_file_count)
if(NOT qsa_id_count EQUAL qsa_file_count)
  message(FATAL_ERROR "Package lists differ in length: ${qsa_id_count} ids, ${qsa_file_count} files")
endif()

set(qsa_rc_text "// Generated at configure time from the package manifest; do not edit.\n")
if(qsa_id_count GREATER 0)
  math(EXPR qsa_last "${qsa_id_count} - 1")
  foreach(qsa_index RANGE ${qsa_last})
    list(GET QSA_PACKAGE_IDS ${qsa_index} qsa_id)
    list(GET QSA_PACKAGE_FILES ${qsa_index} qsa_file)
    if(NOT EXISTS "${qsa_file}")
      message(FATAL_ERROR "Package file for resource ${qsa_id} is missing: ${qsa_file}")
    endif()
    # windres reads backslashes in a quoted name as escapes and has no way to
    # write a double quote inside one: forward slashes only, no quotes.
    file(TO_CMAKE_PATH "${qsa_file}" qsa_file)
    if(qsa_file MATCHES "\"")
      message(FATAL_ERROR "Package file name holds a double quote: ${qsa_file}")
    endif()
    string(APPEND qsa_rc_text "${qsa_id} BINFILE \"${qsa_file}\"\n")
  endforeach()
endif()

set(qsa_rc_file "${CMAKE_CURRENT_BINARY_DIR}/package_files.rc")
# file(CONFIGURE) rewrites only on change, so an unchanged manifest does not
# rebuild the resources.
file(CONFIGURE OUTPUT "${qsa_rc_file}" CONTENT "${qsa_rc_text}" @ONLY)

add_library(qsa_package_data OBJECT "${qsa_rc_file}")
# windres does not report the files a script pulls in: a changed package file
# must still rebuild the resources.
set_source_files_properties("${qsa_rc_file}" PROPERTIES OBJECT_DEPENDS "${QSA_PACKAGE_FILES}")
