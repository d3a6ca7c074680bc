// quillmere-focus-window <pid> <terminal>: brings the only window of the terminal emulator <pid>
// to the front and prints "shown"; prints "missing" when it cannot (no X11 display, no window or
// several). The session launcher runs it with a time limit, so a window system that does not
// answer never holds up the application. <terminal> is the session's terminal device; an X11
// window does not say which terminal it shows, so it is not compared.

#include <charconv>
#include <cstdio>
#include <string_view>

#include "platform/x11_window_focus.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: quillmere-focus-window <pid> <terminal>\n", stderr);
    return 2;
  }
  std::string_view text(argv[1]);
  pid_t pid = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || end != text.data() + text.size() || pid < 2) {
    std::fputs("quillmere-focus-window: the process id must be a number above 1\n", stderr);
    return 2;
  }
  bool shown = qm::activateOnlyWindowOfProcess(pid) == qm::WindowFocusResult::activated;
  std::puts(shown ? "shown" : "missing");
  return 0;
}
