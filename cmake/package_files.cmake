# The list of package files, read from the rows of the manifest table so the
# build and the program can never disagree about which files exist.
#
# In:  QSA_PACKAGE_DIR, the folder holding one file per manifest row, named
#      after the row's name without its drive prefix ("a:source.sqsa" is
#      source.sqsa).
# Out: QSA_PACKAGE_IDS   resource ids, in manifest order
#      QSA_PACKAGE_FILES the matching files, full paths
# A row whose file is missing stops the configure step, naming the file.

set(QSA_MANIFEST_SOURCE "${CMAKE_SOURCE_DIR}/package/manifest.cpp")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QSA_MANIFEST_SOURCE}")

file(STRINGS "${QSA_MANIFEST_SOURCE}" qsa_manifest_rows
     REGEX "^[ \t]*Row[ \t]*\\([ \t]*ITEM_[A-Z_]+[ \t]*,")

set(QSA_PACKAGE_IDS "")
set(QSA_PACKAGE_FILES "")
foreach(row IN LISTS qsa_manifest_rows)
  if(NOT row MATCHES "Row[ \t]*\\([ \t]*(ITEM_[A-Z_]+)[ \t]*,[ \t]*([0-9]+)[ \t]*,[ \t]*\"([^\"]*)\"[ \t]*\\)")
    message(FATAL_ERROR "package/manifest.cpp: cannot read the row: ${row}")
  endif()
  set(type "${CMAKE_MATCH_1}")
  set(id "${CMAKE_MATCH_2}")
  set(name "${CMAKE_MATCH_3}")
  if(type STREQUAL "ITEM_END")
    break()
  endif()
  if(id EQUAL 0 OR id GREATER 65535)
    message(FATAL_ERROR "package/manifest.cpp: ${name} has the invalid id ${id}")
  endif()
  if(id IN_LIST QSA_PACKAGE_IDS)
    message(FATAL_ERROR "package/manifest.cpp: id ${id} is used twice (again by ${name})")
  endif()
  string(REGEX REPLACE "^[A-Za-z]:" "" file_name "${name}")
  set(file "${QSA_PACKAGE_DIR}/${file_name}")
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "Package file missing: ${file} (manifest row \"${name}\", id ${id})")
  endif()
  list(APPEND QSA_PACKAGE_IDS "${id}")
  list(APPEND QSA_PACKAGE_FILES "${file}")
endforeach()

if(NOT QSA_PACKAGE_IDS)
  message(FATAL_ERROR "package/manifest.cpp: no package rows found")
endif()
