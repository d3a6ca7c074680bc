#pragma once
// A running x11_input_client (tests/tools): a small X11 application with top-level windows of a
// given WM_CLASS, which reports every input event its windows receive, one line each, through a
// pipe that the test reads as it fills.

#include <sys/types.h>
#include <xcb/xcb.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qm::test {

class X11TestClient {
 public:
  // Starts `program` on the display in $DISPLAY with windows at `geometries`
  // ("<x>,<y>,<width>x<height>") and waits until the window manager has mapped them all. Throws
  // std::runtime_error when it does not come up.
  X11TestClient(const std::filesystem::path& program, const std::string& instance,
                const std::string& className, const std::vector<std::string>& geometries);
  ~X11TestClient();  // kills and reaps it
  X11TestClient(const X11TestClient&) = delete;
  X11TestClient& operator=(const X11TestClient&) = delete;

  pid_t pid() const { return pid_; }
  const std::vector<xcb_window_t>& windows() const { return windows_; }

  // The lines reported so far (reads what has arrived, without waiting).
  const std::vector<std::string>& lines();
  // How many reported lines begin with `prefix`.
  int count(const std::string& prefix);

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
  std::vector<xcb_window_t> windows_;
};

}  // namespace qm::test
