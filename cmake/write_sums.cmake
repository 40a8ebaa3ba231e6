# cmake -D OUTPUT=<sum file> -D FILES=<file;file...> -P write_sums.cmake
# Writes one line per file, "<sha256>  <file name>", as sha256sum writes them.
set(text "")
foreach(file IN LISTS FILES)
  file(SHA256 "${file}" sum)
  get_filename_component(name "${file}" NAME)
  string(APPEND text "${sum}  ${name}\n")
endforeach()
file(WRITE "${OUTPUT}" "${text}")
