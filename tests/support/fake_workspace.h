#pragma once
// A workspace whose installed applications, link handlers and terminal emulator the test lists.
// Opening a link or running a file in the terminal is only recorded; it completes at once with
// the failure the test set, or waits for `completePending` when the test holds completions back.

#include <map>
#include <string>
#include <vector>

#include "platform/workspace.h"

namespace qm::test {

class FakeWorkspace final : public Workspace {
 public:
  struct OpenedURL {
    std::string url;
    std::string application;  // its identifier
  };
  struct TerminalRun {
    TerminalEmulator terminal;
    std::filesystem::path file;
  };

  void add(ApplicationEntry entry) {
    std::string identifier = entry.identifier;
    entries_[identifier] = std::move(entry);
  }
  void remove(const std::string& identifier) { entries_.erase(identifier); }
  // `identifier` (an added application) handles links of `scheme`.
  void setHandler(const std::string& scheme, const std::string& identifier) {
    handlers_[scheme] = identifier;
  }
  void setTerminal(std::optional<TerminalEmulator> terminal) { terminal_ = std::move(terminal); }
  // The next opens and terminal runs fail with this reason (absent: they succeed).
  void setOpenFailure(std::optional<std::string> reason) { openFailure_ = std::move(reason); }
  void setTerminalFailure(std::optional<std::string> reason) {
    terminalFailure_ = std::move(reason);
  }
  // While held, completions wait in `pending` until `completePending`.
  void holdCompletions(bool hold) { hold_ = hold; }
  // Completes the waiting actions, oldest first, with `error`.
  void completePending(std::optional<std::string> error = std::nullopt) {
    auto waiting = std::move(pending_);
    pending_.clear();
    for (auto& done : waiting) done(error);
  }
  std::size_t pendingCount() const { return pending_.size(); }

  // How often `application` and `urlSchemeHandler` were asked, to show what a cache saves.
  int lookups() const { return lookups_; }
  const std::vector<OpenedURL>& openedURLs() const { return opened_; }
  // The identifiers of the applications started without a link, in order.
  const std::vector<std::string>& openedApplications() const { return launched_; }
  const std::vector<TerminalRun>& terminalRuns() const { return runs_; }

  std::optional<ApplicationEntry> application(std::string_view identifier) const override {
    ++lookups_;
    auto it = entries_.find(std::string(identifier));
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }

  std::optional<ApplicationEntry> urlSchemeHandler(std::string_view scheme) const override {
    auto it = handlers_.find(std::string(scheme));
    if (it == handlers_.end()) {
      ++lookups_;
      return std::nullopt;
    }
    return application(it->second);
  }

  void openURL(std::string_view url, const ApplicationEntry& application,
               WorkspaceCompletion done) const override {
    opened_.push_back({std::string(url), application.identifier});
    finish(std::move(done), openFailure_);
  }

  void openApplication(const ApplicationEntry& application,
                       WorkspaceCompletion done) const override {
    launched_.push_back(application.identifier);
    finish(std::move(done), openFailure_);
  }

  std::optional<TerminalEmulator> terminalEmulator() const override { return terminal_; }

  void runInTerminal(const TerminalEmulator& terminal, const std::filesystem::path& file,
                     WorkspaceCompletion done) const override {
    runs_.push_back({terminal, file});
    finish(std::move(done), terminalFailure_);
  }

 private:
  void finish(WorkspaceCompletion done, const std::optional<std::string>& failure) const {
    if (hold_) {
      pending_.push_back(std::move(done));
    } else {
      done(failure);
    }
  }

  std::map<std::string, ApplicationEntry> entries_;
  std::map<std::string, std::string> handlers_;
  std::optional<TerminalEmulator> terminal_;
  std::optional<std::string> openFailure_;
  std::optional<std::string> terminalFailure_;
  bool hold_ = false;
  mutable std::vector<WorkspaceCompletion> pending_;
  mutable std::vector<OpenedURL> opened_;
  mutable std::vector<std::string> launched_;
  mutable std::vector<TerminalRun> runs_;
  mutable int lookups_ = 0;
};

}  // namespace qm::test
