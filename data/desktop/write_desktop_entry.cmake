# Writes the desktop entry for a program installed at PROGRAM: Exec and TryExec name it by its
# absolute path, so the entry (and the quillmere: links it handles) works before the user's next
# login puts ~/.local/bin on PATH. Run at install time, when the install prefix is known.
# Variables: INPUT (the template), OUTPUT, PROGRAM (absolute path), QM_BUNDLE_ID.
if(PROGRAM MATCHES "[\n\r]")
  message(FATAL_ERROR "A desktop entry cannot name a program whose path holds a line break: ${PROGRAM}")
endif()

# String values escape the backslash (TryExec is one).
string(REPLACE "\\" "\\\\" QM_TRY_EXEC_PROGRAM "${PROGRAM}")

# Exec is a command line: a program holding a reserved character is quoted, with ", `, $ and \
# escaped inside the quotes; "%" starts a field code, so it is doubled; then the whole value is
# escaped as a string value.
set(exec "${PROGRAM}")
set(quote FALSE)
foreach(reserved " " "\t" "\"" "'" "\\" ">" "<" "~" "|" "&" ";" "$" "*" "?" "#" "(" ")" "`")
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
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" QM_EXEC_PROGRAM "${exec}")

configure_file("${INPUT}" "${OUTPUT}" @ONLY)
