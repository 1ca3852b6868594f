# Writes a C++ source that holds files as strings, for what a program carries
# whole (the report page's HTML, CSS and script):
#
#   cmake -DOUT=<file.cpp> -DHEADER=<header to include> -DNAMESPACE=<ns>
#         -DFILES=<path>[,<path>...] -P embed.cmake
#
# Each file becomes `extern const char* const NAME`, NAME its file name in
# capitals with '.' as '_' (roll.js: ROLL_JS), which the header declares.
string(REPLACE "," ";" files "${FILES}")
set(text "// Made from the files named below by cmake/embed.cmake; do not edit.\n")
string(APPEND text "#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\n")
foreach(path ${files})
  get_filename_component(name "${path}" NAME)
  string(TOUPPER "${name}" name)
  string(REPLACE "." "_" name "${name}")
  file(READ "${path}" content)
  string(FIND "${content}" ")EMBED\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${path} holds the end of a raw string: )EMBED\"")
  endif()
  string(APPEND text "\n// ${path}\nextern const char* const ${name} = R\"EMBED(${content})EMBED\";\n")
endforeach()
string(APPEND text "\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUT}" "${text}")
