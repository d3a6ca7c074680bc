#pragma once
// A window system whose windows the test declares: the visible list (front-most first), the
// managed windows with their hints, each process's own window list and full-screen states, the
// focus and the screen. Notices are sent when the test calls `send`; activation requests and
// the number of list reads are recorded.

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
  }

 private:
  HandlerList<WindowSystemEvent> handlers_;
};

}  // namespace qm::test
