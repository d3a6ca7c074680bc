#pragma once
// What the Safari setup readiness asks of Safari and of the desktop: the extension's state, its
// page in Safari's settings, and Safari itself, found by its identifier and opened with a link.
// Safari does not exist on Linux: the system services report the extension as not enabled, cannot
// show its settings and find no Safari.
//
// Every answer runs once, on the main thread, and never inside the call that asked for it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/scheduler.h"

namespace qm {

class SafariServices {
 public:
  // Whether the extension is enabled; absent when Safari gave no answer.
  using StateAnswer = std::function<void(std::optional<bool> enabled)>;
  using DoneAnswer = std::function<void(bool succeeded)>;

  virtual ~SafariServices() = default;

  virtual void extensionState(std::string_view extensionBundleIdentifier, StateAnswer answer) = 0;
  virtual void showExtensionSettings(std::string_view extensionBundleIdentifier,
                                     DoneAnswer answer) = 0;
  // Where the application with this identifier is installed; absent when there is none.
  virtual std::optional<std::filesystem::path> application(
      std::string_view bundleIdentifier) const = 0;
  // Opens `application` in front, handing it `link` when one is given. The link is passed as
  // one argument, never through a shell.
  virtual void openApplication(const std::filesystem::path& application,
                               std::optional<std::string> link, DoneAnswer answer) = 0;
};

// The Linux services: there is no Safari, so the extension is not enabled, its settings cannot be
// shown and no Safari is found. Answers are posted to `mainScheduler`, which must outlive this.
class LinuxSafariServices final : public SafariServices {
 public:
  explicit LinuxSafariServices(Scheduler& mainScheduler) : scheduler_(mainScheduler) {}

  void extensionState(std::string_view extensionBundleIdentifier, StateAnswer answer) override;
  void showExtensionSettings(std::string_view extensionBundleIdentifier,
                             DoneAnswer answer) override;
  std::optional<std::filesystem::path> application(
      std::string_view bundleIdentifier) const override;
  void openApplication(const std::filesystem::path& application, std::optional<std::string> link,
                       DoneAnswer answer) override;

 private:
  Scheduler& scheduler_;
};

}  // namespace qm
