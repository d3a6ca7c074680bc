#pragma once
// An application shell that records every call in order and answers from fields the test sets.
// Opening the main window makes one exist; `reopen` keeps its completion until the test runs
// `finishReopen()`. Header only, without GoogleTest.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui/main_window/application_shell.h"

namespace qm::test {

class FakeApplicationShell final : public ApplicationShell {
 public:
  ActivationPolicy activationPolicy() const override { return policy; }
  void setActivationPolicy(ActivationPolicy value) override {
    policy = value;
    calls.push_back(value == ActivationPolicy::regular ? "policy regular" : "policy accessory");
  }
  void unhide() override { calls.push_back("unhide"); }
  void openMainWindow() override {
    calls.push_back("open main");
    windowExists = true;
    if (onOpen) onOpen();
  }
  void activate() override {
    calls.push_back("activate");
    if (activationSucceeds) active = true;
  }
  bool isActive() const override { return active; }
  void reopen(std::function<void()> done) override {
    calls.push_back("reopen");
    pendingReopens.push_back(std::move(done));
  }
  bool hasMainWindow() const override { return windowExists; }
  bool isMainWindowMinimized() const override { return minimized; }
  void restoreMainWindow() override {
    calls.push_back("restore");
    minimized = false;
  }
  void focusMainWindow() override { calls.push_back("focus"); }
  void raiseMainWindow() override { calls.push_back("raise"); }
  void requestAttention() override { calls.push_back("attention"); }

  // Runs the completions of the reopens asked so far.
  void finishReopen() {
    for (auto& done : std::exchange(pendingReopens, {})) done();
  }

  std::vector<std::string> calls;
  ActivationPolicy policy = ActivationPolicy::regular;
  bool active = false;
  // Whether `activate` takes effect; another application may keep the focus.
  bool activationSucceeds = true;
  bool windowExists = false;
  bool minimized = false;
  std::function<void()> onOpen;
  std::vector<std::function<void()>> pendingReopens;
};

}  // namespace qm::test
