# Debian's hardening flags (dpkg-buildflags, hardening=+all) for the native ELF builds: PIE, full RELRO,
# stack protector, _FORTIFY_SOURCE and format-string errors, plus the stack-clash protection newer dpkg
# adds. Not -fcf-protection: Debian 12's crt objects lack the IBT/SHSTK note, so the programs would never
# carry it. Off by default in sanitizer builds (ASan does not see through every fortified __*_chk call)
# and never applied to the browser build.
# Sets CARDS_HARDENED when the flags are in force; tests/hardening checks the programs for them.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

set(cards_harden_default ON)
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(cards_harden_default OFF)
endif()
option(CARDS_HARDEN "Build with the distribution's hardening flags (PIE, RELRO, stack protector, FORTIFY)"
       ${cards_harden_default})

set(CARDS_HARDENED OFF)
if(CARDS_HARDEN AND NOT EMSCRIPTEN AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang"
   AND CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
  check_pie_supported(OUTPUT_VARIABLE pie_error LANGUAGES CXX)
  if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
    message(FATAL_ERROR "CARDS_HARDEN: the toolchain cannot link PIE executables: ${pie_error}")
  endif()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)

  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  # glibc only fortifies optimised code and warns at -O0, so the Debug build goes without.
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  check_cxx_compiler_flag(-fstack-clash-protection cards_has_stack_clash_protection)
  if(cards_has_stack_clash_protection)
    add_compile_options(-fstack-clash-protection)
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
  set(CARDS_HARDENED ON)
endif()
