# Reproducible builds: the same sources give the same bytes whatever folder they are built in. The
# compilers write the source and build folders into the objects (debug information, assertion
# messages), so both are mapped to fixed names. (The packages' time stamps: dist/cpack_project.cmake.)
include(CheckCXXCompilerFlag)

check_cxx_compiler_flag(-ffile-prefix-map=/a=/b cards_has_file_prefix_map)
if(cards_has_file_prefix_map)
  # The later option wins where both match, so a build folder inside the sources maps to build/.
  add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
endif()
