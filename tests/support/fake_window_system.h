#pragma once
// A window system whose windows the test declares: the visible list (front-most first), the
// managed windows with their hints, each process's own window list and full-screen states, the
// focus and the screen, what each window allows and its frame. Notices are sent when the test
// calls `send`; activation, move, resize and full-screen requests and the number of list reads
// are recorded.

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <optional>
#include <vector>

#include "platform/handler_list.h"
#include "platform/window_system.h"

namespace qm::test {

class FakeWindowSystem final : public WindowSystem {
 public:
  std::vector<WindowListEntry> onscreen;  // front-most first
  std::vector<ClientWindow> clients;
  std::map<pid_t, std::vector<ApplicationWindow>> applications;
  std::map<WindowNumber, bool> fullScreen;  // windows left out cannot be read
  std::optional<DisplayRect> screen = DisplayRect{0, 0, 1920, 1080};
  std::optional<WindowNumber> active;
  std::vector<WindowNumber> activations;
  // What each window allows; windows left out allow nothing.
  std::map<WindowNumber, WindowActions> actions;
  // Frames read by `windowFrame`, kept up to date by moves and resizes; windows left out cannot
  // be read.
  std::map<WindowNumber, DisplayRect> frames;
  // The smallest size a window takes; a resize below it is clamped, as an application would.
  std::map<WindowNumber, DisplaySize> minimumSizes;
  // Whether moves and resizes can be requested at all.
  bool acceptsRequests = true;
  // Every move, resize and full-screen request, in order ("move 7 10,20", "resize 7 300x200",
  // "full screen 7 off").
  std::vector<std::string> requests;
  int onscreenReads = 0;
  int applicationReads = 0;
  // Where "window system unobserved" is written when an observer's token goes.
  std::vector<std::string>* log = nullptr;

  std::vector<WindowListEntry> onscreenWindows() override {
    ++onscreenReads;
    return onscreen;
  }
  std::vector<ClientWindow> clientWindows() override { return clients; }
  std::vector<ApplicationWindow> applicationWindows(pid_t pid) override {
    ++applicationReads;
    auto it = applications.find(pid);
    return it == applications.end() ? std::vector<ApplicationWindow>{} : it->second;
  }
  std::optional<bool> isFullScreen(WindowNumber window) override {
    auto it = fullScreen.find(window);
    if (it == fullScreen.end()) return std::nullopt;
    return it->second;
  }
  std::optional<DisplayRect> primaryScreen() override { return screen; }
  std::optional<WindowNumber> activeWindow() override { return active; }
  std::optional<pid_t> activeProcess() override {
    if (!active) return std::nullopt;
    for (const auto& entry : onscreen) {
      if (entry.number == *active) return entry.ownerPID;
    }
    for (const auto& client : clients) {
      if (client.number == *active) return client.ownerPID;
    }
    return std::nullopt;
  }
  void activateWindow(WindowNumber window) override { activations.push_back(window); }
  std::optional<DisplayRect> windowFrame(WindowNumber window) override {
    auto it = frames.find(window);
    if (it == frames.end()) return std::nullopt;
    return it->second;
  }
  WindowActions allowedActions(WindowNumber window) override {
    auto it = actions.find(window);
    return it == actions.end() ? WindowActions{} : it->second;
  }
  bool moveWindow(WindowNumber window, DisplayPoint origin) override {
    if (!acceptsRequests) return false;
    requests.push_back("move " + std::to_string(window) + " " + number(origin.x) + "," +
                       number(origin.y));
    if (auto it = frames.find(window); it != frames.end()) {
      it->second.x = origin.x;
      it->second.y = origin.y;
    }
    return true;
  }
  std::optional<DisplaySize> resizeWindow(WindowNumber window, DisplaySize size) override {
    if (!acceptsRequests) return std::nullopt;
    requests.push_back("resize " + std::to_string(window) + " " + number(size.width) + "x" +
                       number(size.height));
    if (auto minimum = minimumSizes.find(window); minimum != minimumSizes.end()) {
      size.width = std::max(size.width, minimum->second.width);
      size.height = std::max(size.height, minimum->second.height);
    }
    if (auto it = frames.find(window); it != frames.end()) {
      it->second.width = size.width;
      it->second.height = size.height;
    }
    return size;
  }
  bool setFullScreen(WindowNumber window, bool on) override {
    if (!acceptsRequests) return false;
    requests.push_back("full screen " + std::to_string(window) + (on ? " on" : " off"));
    fullScreen[window] = on;
    return true;
  }
  ObservationToken observe(std::function<void(WindowSystemEvent)> handler) override {
    auto token = std::make_shared<ObservationToken>(handlers_.add(std::move(handler)));
    return ObservationToken([this, token] {
      if (log) log->push_back("window system unobserved");
      token->reset();
    });
  }

  void send(WindowSystemEvent event) { handlers_.notify(event); }
  bool hasObservers() const { return !handlers_.empty(); }

  // Declares a visible window of `pid` at `bounds`, behind those declared before, which its
  // process also lists (with the same frame unless `ownFrame` is given).
  void addWindow(WindowNumber number, pid_t pid, DisplayRect bounds,
                 std::optional<DisplayRect> ownFrame = std::nullopt) {
    onscreen.push_back({number, pid, bounds});
    clients.push_back({number, pid});
    applications[pid].push_back({number, ownFrame.value_or(bounds)});
    frames[number] = ownFrame.value_or(bounds);
  }

 private:
  // Whole numbers without a fraction, others with it.
  static std::string number(double value) {
    if (value == static_cast<double>(static_cast<long long>(value))) {
      return std::to_string(static_cast<long long>(value));
    }
    std::string text = std::to_string(value);
    while (!text.empty() && text.back() == '0') text.pop_back();
    return text;
  }

  HandlerList<WindowSystemEvent> handlers_;
};

}  // namespace qm::test
