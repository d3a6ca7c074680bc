# Writes the desktop entry for a program installed at PROGRAM: Exec and TryExec name it by its
# absolute path, so the entry (and the quillmere: links it handles) works before the user's next
# login puts ~/.local/bin on PATH.
# Variables: INPUT (the template), OUTPUT, PROGRAM (absolute path), QM_BUNDLE_ID, and
# ENTRY_PROGRAM_TOOL, the built quillmere-entry-program, which quotes and escapes the path as the
# program does in its autostart entry.
include("${CMAKE_CURRENT_LIST_DIR}/entry_program_check.cmake")
qm_check_entry_program("${PROGRAM}")

execute_process(
  COMMAND "${ENTRY_PROGRAM_TOOL}" "${PROGRAM}" OUTPUT_VARIABLE values RESULT_VARIABLE result)
# Matched rather than split as a list: the path may hold ";".
if(NOT result EQUAL 0 OR NOT values MATCHES "^([^\n]*)\n([^\n]*)\n$")
  message(FATAL_ERROR "${ENTRY_PROGRAM_TOOL} did not name ${PROGRAM} for the desktop entry "
    "(${result}).")
endif()
set(QM_EXEC_PROGRAM "${CMAKE_MATCH_1}")
set(QM_TRY_EXEC_PROGRAM "${CMAKE_MATCH_2}")
configure_file("${INPUT}" "${OUTPUT}" @ONLY)
