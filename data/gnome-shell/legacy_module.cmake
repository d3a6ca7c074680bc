# Turns the extension's ES module into the form GNOME Shell 43 and 44 load: `imports.gi` in place
# of `gi://` imports, no base class from the shell's module, and an `init()` that makes it.
# cmake -DINPUT=extension.js -DOUTPUT=<file> -P legacy_module.cmake
file(READ "${INPUT}" source)
string(REGEX REPLACE "import ([A-Za-z]+) from 'gi://([A-Za-z]+)';" "const \\1 = imports.gi.\\2;"
       source "${source}")
string(REGEX REPLACE "import [^\n]*// module-only\n" "" source "${source}")
string(REGEX REPLACE "export default class ([A-Za-z]+) extends [A-Za-z]+ {  // module-only"
       "class \\1 {" source "${source}")
string(REGEX MATCH "class ([A-Za-z]+) {\n    enable" found "${source}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "legacy_module.cmake: no extension class in ${INPUT}")
endif()
string(APPEND source "\n// GNOME Shell 43 and 44 call this once when loading the extension.\n"
       "// eslint-disable-next-line no-unused-vars\n"
       "function init() {\n    return new ${CMAKE_MATCH_1}();\n}\n")
file(WRITE "${OUTPUT}" "${source}")
