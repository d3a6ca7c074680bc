# Writes the desktop entry for a program installed at PROGRAM: Exec and TryExec name it by its
# absolute path, so the entry (and the quillmere: links it handles) works before the user's next
# login puts ~/.local/bin on PATH. Run at install time, when the install prefix is known.
# Variables: INPUT (the template), OUTPUT, PROGRAM (absolute path), QM_BUNDLE_ID.
# GLib (GNOME's menu and its handler of quillmere: links) looks for the Exec program before it
# undoes "%%", so it refuses to load an entry whose program's path holds a "%"; a control
# character cannot be written in a value at all. Such a path is refused here, which is at
# configure time for the configured prefix and at install time for one `cmake --install` is given.
set(refused "")
string(FIND "${PROGRAM}" "%" at)
if(NOT at EQUAL -1)
  set(refused "“%”")
endif()
foreach(code RANGE 1 127)
  if(code GREATER 31 AND NOT code EQUAL 127)
    continue()
  endif()
  string(ASCII ${code} character)
  string(FIND "${PROGRAM}" "${character}" at)
  if(NOT at EQUAL -1 AND refused STREQUAL "")
    math(EXPR hex "${code}" OUTPUT_FORMAT HEXADECIMAL)
    string(REPLACE "0x" "" hex "${hex}")
    string(LENGTH "${hex}" length)
    if(length LESS 2)
      set(hex "0${hex}")
    endif()
    string(TOUPPER "${hex}" hex)
    set(refused "the control character U+00${hex}")
  endif()
endforeach()
if(NOT refused STREQUAL "")
  message(FATAL_ERROR "The install prefix cannot hold ${refused}: the desktop entry names the "
    "program by its path (${PROGRAM}), and GLib cannot load an entry whose Exec line holds "
    "${refused}, so the applications menu entry and quillmere: links would not work. Choose "
    "another install prefix (CMAKE_INSTALL_PREFIX, or cmake --install --prefix).")
endif()

# String values escape the backslash (TryExec is one).
string(REPLACE "\\" "\\\\" QM_TRY_EXEC_PROGRAM "${PROGRAM}")

# Exec is a command line: a program holding a reserved character is quoted, with ", `, $ and \
# escaped inside the quotes; then the whole value is escaped as a string value.
set(exec "${PROGRAM}")
set(quote FALSE)
foreach(reserved " " "\"" "'" "\\" ">" "<" "~" "|" "&" ";" "$" "*" "?" "#" "(" ")" "`")
  string(FIND "${exec}" "${reserved}" at)
  if(NOT at EQUAL -1)
    set(quote TRUE)
  endif()
endforeach()
if(quote)
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "\\" "\\\\" QM_EXEC_PROGRAM "${exec}")

configure_file("${INPUT}" "${OUTPUT}" @ONLY)
