# The package store where there are no Windows resources.
#
# qsa_add_package_store(TARGET IDS FILES) makes the object library TARGET
# that carries the files inside the program. Each file is assembled in with
# .incbin, so the bytes land in .rodata as they are and are used in place; a
# small generated table tells the resource calls where each file starts and
# ends. The generated sources go to the current binary folder
# (package_store.s, package_store_table.cpp), one store per folder.

function(qsa_add_package_store target ids files)
  set(store_asm "${CMAKE_CURRENT_BINARY_DIR}/package_store.s")
  set(store_table "${CMAKE_CURRENT_BINARY_DIR}/package_store_table.cpp")

  set(asm "# Generated from package/manifest.cpp; do not edit.\n\t.section .rodata\n")
  set(table "// Generated from package/manifest.cpp; do not edit.\n")
  string(APPEND table "#include \"platform/posix/binfile_store.h\"\n\n")
  set(rows "")
  foreach(id file IN ZIP_LISTS ids files)
    string(REPLACE "\\" "\\\\" quoted "${file}")
    string(REPLACE "\"" "\\\"" quoted "${quoted}")
    string(APPEND asm "\t.balign 16\n\t.globl qsa_binfile_${id}_begin\n\t.hidden qsa_binfile_${id}_begin\n"
                      "qsa_binfile_${id}_begin:\n\t.incbin \"${quoted}\"\n"
                      "\t.globl qsa_binfile_${id}_end\n\t.hidden qsa_binfile_${id}_end\n"
                      "qsa_binfile_${id}_end:\n")
    string(APPEND table "extern \"C\" const uint8_t qsa_binfile_${id}_begin[];\n"
                        "extern \"C\" const uint8_t qsa_binfile_${id}_end[];\n")
    string(APPEND rows "    {${id}, qsa_binfile_${id}_begin, qsa_binfile_${id}_end},\n")
  endforeach()
  string(APPEND asm "\t.section .note.GNU-stack,\"\",@progbits\n")
  string(APPEND table "\nextern \"C\" const platform::BinFileEntry qsa_binfile_table[] = {\n"
                      "${rows}    {0, nullptr, nullptr},\n};\n")

  # Written through configure_file so an unchanged store keeps its time
  # stamp and does not trigger a rebuild.
  file(WRITE "${store_asm}.new" "${asm}")
  file(WRITE "${store_table}.new" "${table}")
  configure_file("${store_asm}.new" "${store_asm}" COPYONLY)
  configure_file("${store_table}.new" "${store_table}" COPYONLY)

  add_library(${target} OBJECT "${store_asm}" "${store_table}")
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}")
  # Programs that get the store through a static library (the tests) would
  # otherwise leave it out: the resource calls refer to the table only
  # weakly, and a weak reference does not pull an archive member in.
  target_link_options(${target} INTERFACE "LINKER:--undefined=qsa_binfile_table")
  # A changed package file reassembles the store.
  set_source_files_properties("${store_asm}" PROPERTIES OBJECT_DEPENDS "${files}")
endfunction()
