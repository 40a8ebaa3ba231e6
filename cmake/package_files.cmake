# The list of package files, read from the rows of the manifest table so the
# build and the program can never disagree about which files exist.
#
# qsa_read_package_files(FOLDER IDS FILES IMAGE)
#   FOLDER  holds one file per manifest row, named after the row's name
#           without its drive prefix ("a:source.sqsa" is source.sqsa)
#   IDS     set to the resource ids, in manifest order
#   FILES   set to the matching files, full paths
#   IMAGE   set to the file of the firmware image row
# A row whose file is missing stops the configure step, naming the file.

set(QSA_MANIFEST_SOURCE "${CMAKE_SOURCE_DIR}/package/manifest.cpp")

function(qsa_read_package_files folder ids_var files_var image_var)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QSA_MANIFEST_SOURCE}")
  file(STRINGS "${QSA_MANIFEST_SOURCE}" rows REGEX "^[ \t]*Row[ \t]*\\([ \t]*ITEM_[A-Z_]+[ \t]*,")

  set(ids "")
  set(files "")
  set(image "")
  foreach(row IN LISTS rows)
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
    if(id IN_LIST ids)
      message(FATAL_ERROR "package/manifest.cpp: id ${id} is used twice (again by ${name})")
    endif()
    string(REGEX REPLACE "^[A-Za-z]:" "" file_name "${name}")
    set(file "${folder}/${file_name}")
    if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
      message(FATAL_ERROR "Package file missing: ${file} (manifest row \"${name}\", id ${id})")
    endif()
    list(APPEND ids "${id}")
    list(APPEND files "${file}")
    if(type STREQUAL "ITEM_FIRMWARE")
      set(image "${file}")
    endif()
  endforeach()

  if(NOT ids)
    message(FATAL_ERROR "package/manifest.cpp: no package rows found")
  endif()
  if(NOT image)
    message(FATAL_ERROR "package/manifest.cpp: no firmware image row found")
  endif()
  set(${ids_var} "${ids}" PARENT_SCOPE)
  set(${files_var} "${files}" PARENT_SCOPE)
  set(${image_var} "${image}" PARENT_SCOPE)
endfunction()
