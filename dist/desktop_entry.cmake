# Install time: writes a desktop entry whose Exec is the program's absolute path under the prefix the
# install uses, so the menu starts the card wherever it went, with or without that folder on the PATH.
#   cards_desktop_entry(TEMPLATE OUTPUT PROGRAM)   PROGRAM relative to the prefix, or absolute
function(cards_desktop_entry template output program)
  if(NOT IS_ABSOLUTE "${program}")
    set(program "${CMAKE_INSTALL_PREFIX}/${program}")
  endif()
  # Desktop entries quote an argument with a space or one of these in it, and escape them inside.
  if(program MATCHES "[ \t\"'\\\\><~|&;$*?#()`]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" program "${program}")
    set(program "\"${program}\"")
  endif()
  file(READ "${template}" entry)
  # Only the program is replaced: an action's arguments (florrin's --gentle) stay.
  string(REGEX REPLACE "\nExec=[^ \n]*" "\nExec=${program}" entry "${entry}")
  file(WRITE "${output}" "${entry}")
endfunction()
