# Embeds files into a program as C++ byte arrays, so that it reads no files at run time.
#
# As a module (include it):   embed_files(<out-var> NAMESPACE <ns> FILES <file>...)
#   adds a build step per file that writes <binary dir>/embedded/<symbol>.cpp and appends the sources to
#   <out-var>. Each defines, in namespace <ns>,
#     extern const unsigned char <symbol>[];    // the file's bytes
#     extern const std::size_t <symbol>_size;
#   where <symbol> is the file name made into a C identifier ("back.bmp" -> back_bmp). The program
#   declares what it uses itself.
# As a script (cmake -P):     -DINPUT=<file> -DOUTPUT=<source> -DSYMBOL=<name> -DNAMESPACE=<ns>

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" hex HEX)
  file(SIZE "${INPUT}" size)
  # 16 bytes a line.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
  get_filename_component(name "${INPUT}" NAME)
  if(size EQUAL 0)
    set(bytes "0") # an array needs one element; the size says there is none
  endif()
  file(WRITE "${OUTPUT}.tmp"
       "// Generated from ${name} by tools/embed.cmake; do not edit.\n"
       "#include <cstddef>\n\n"
       "namespace ${NAMESPACE} {\n"
       "extern const unsigned char ${SYMBOL}[] = {\n    ${bytes}};\n"
       "extern const std::size_t ${SYMBOL}_size = ${size};\n"
       "} // namespace ${NAMESPACE}\n")
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()

function(embed_files out_var)
  cmake_parse_arguments(PARSE_ARGV 1 EMBED "" "NAMESPACE" "FILES")
  if(NOT EMBED_NAMESPACE OR NOT EMBED_FILES)
    message(FATAL_ERROR "embed_files: NAMESPACE and FILES are required")
  endif()
  set(sources ${${out_var}})
  foreach(file IN LISTS EMBED_FILES)
    get_filename_component(input "${file}" ABSOLUTE)
    get_filename_component(name "${file}" NAME)
    string(MAKE_C_IDENTIFIER "${name}" symbol)
    set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp")
    add_custom_command(
      OUTPUT "${output}"
      COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
              -DNAMESPACE=${EMBED_NAMESPACE} -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
      DEPENDS "${input}" "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
      COMMENT "Embedding ${name}"
      VERBATIM)
    list(APPEND sources "${output}")
  endforeach()
  file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/embedded")
  set(${out_var} ${sources} PARENT_SCOPE)
endfunction()
