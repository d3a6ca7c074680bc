# qm_check_entry_program(<program path>): fails with the reason when the desktop entry cannot name
# a program installed at that path.
# GLib (GNOME's menu and its handler of quillmere: links) looks for the Exec program before it
# undoes "%%", so it refuses to load an entry whose program's path holds a "%"; a control
# character cannot be written in a value at all. Such a path is refused at configure time for the
# configured prefix and at install time for one `cmake --install` is given.
function(qm_check_entry_program program)
  set(refused "")
  string(FIND "${program}" "%" at)
  if(NOT at EQUAL -1)
    set(refused "“%”")
  endif()
  foreach(code RANGE 1 127)
    if(code GREATER 31 AND NOT code EQUAL 127)
      continue()
    endif()
    string(ASCII ${code} character)
    string(FIND "${program}" "${character}" at)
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
      "program by its path (${program}), and GLib cannot load an entry whose Exec line holds "
      "${refused}, so the applications menu entry and quillmere: links would not work. Choose "
      "another install prefix (CMAKE_INSTALL_PREFIX, or cmake --install --prefix).")
  endif()
endfunction()
