# Card 1's photosensitivity warning lives in card1/flash_warning.txt, one line a line as the card shows
# it in its own face (lines may be empty), and nowhere else: the card's unit takes its lines from here
# at configure time, the man pages and the metainfo their text, and the pages and recordings read the
# unit's.
set(CARDS_FLASH_WARNING_FILE ${CMAKE_SOURCE_DIR}/card1/flash_warning.txt)

# The warning's lines into <out>, a list (an empty element for an empty line).
function(cards_flash_warning_lines out)
  set_property(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CARDS_FLASH_WARNING_FILE})
  file(READ ${CARDS_FLASH_WARNING_FILE} text)
  if(text MATCHES "[;\\\\\"]")
    message(FATAL_ERROR "${CARDS_FLASH_WARNING_FILE}: no semicolon, backslash or double quote, please")
  endif()
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# The warning as a C++ source defining florrin::kFlashWarning and kFlashWarningLines, written to <file>.
function(cards_flash_warning_source file)
  cards_flash_warning_lines(lines)
  set(body "")
  foreach(line IN LISTS lines)
    string(APPEND body "    \"${line}\",\n")
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT
       "// Generated from card1/flash_warning.txt by cmake/flash_warning.cmake; do not edit.\n#include \"card1/Unit1.h\"\n\n#include <iterator>\n\nnamespace florrin {\n\nconst char* const kFlashWarning[] = {\n@body@};\nconst int kFlashWarningLines = static_cast<int>(std::size(kFlashWarning));\n\n} // namespace florrin\n"
       @ONLY)
endfunction()

# The warning's text after its title line for a man page, in <out>: its paragraphs joined by .PP, the
# hyphens escaped.
function(cards_flash_warning_roff out)
  cards_flash_warning_lines(lines)
  list(REMOVE_AT lines 0)
  set(roff "")
  set(paragraph "")
  foreach(line IN LISTS lines ITEMS "")
    if(line STREQUAL "")
      if(NOT paragraph STREQUAL "")
        if(NOT roff STREQUAL "")
          string(APPEND roff "\n.PP\n")
        endif()
        string(APPEND roff "${paragraph}")
        set(paragraph "")
      endif()
    else()
      string(REPLACE "-" "\\-" line "${line}")
      if(NOT paragraph STREQUAL "")
        string(APPEND paragraph "\n")
      endif()
      string(APPEND paragraph "${line}")
    endif()
  endforeach()
  set(${out} "${roff}" PARENT_SCOPE)
endfunction()

# The warning's first paragraph after its title as one line of plain text, in <out>.
function(cards_flash_warning_text out)
  cards_flash_warning_lines(lines)
  list(REMOVE_AT lines 0 1)
  list(FIND lines "" end)
  if(end GREATER -1)
    list(SUBLIST lines 0 ${end} lines)
  endif()
  list(JOIN lines " " text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
