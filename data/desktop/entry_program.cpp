// Prints how the installed desktop entry names its program: the Exec= argument on the first line,
// the TryExec= value on the second. The program writes the autostart entry with the same
// functions, so both entries quote and escape a path alike.
//   quillmere-entry-program <program path>

#include <cstdio>
#include <string>

#include "platform/desktop_entry.h"
#include "platform/login_item_service.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillmere-entry-program <program path>\n");
    return 2;
  }
  // Neither value holds a line break: the string-value escapes write it as "\n".
  const std::string lines =
      qm::desktopEntryExecArgument(argv[1]) + "\n" + qm::escapedDesktopEntryValue(argv[1]) + "\n";
  return std::fputs(lines.c_str(), stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
}
