#pragma once
// The guided setup's website step for Safari: the browser's heading, what to do, the extension's
// connection as a status row, the warnings of a failed check, of Safari's settings that did not
// open and of the browser bridge, and the buttons to Safari's extension settings and to retry
// the check. Everything shown is read from the setup readiness (which the guided setup keeps
// polling) and the model; the section redraws when what it read changes. Main thread only.

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/observable.h"
#include "policy/safari_setup.h"
#include "ui/browsers/browser_setup_status_row.h"
#include "ui/controls/view_building.h"

class QVBoxLayout;

namespace qm {

class GraphiteButton;
class SetupReadiness;
class Workspace;

// The phase of the readiness's connection check, without the running check's details.
SafariConnectionPhase safariConnectionPhase(const SafariSetupConnection& connection);

class SetupSafariSection : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 12;
  static constexpr int kButtonSpacing = 8;
  static constexpr std::string_view kInstructions =
      "Enable Quillmere in Safari Extensions Settings. Keep Safari open while we check the "
      "connection.";
  static constexpr std::string_view kFailureWarning =
      "Safari didn’t respond. Keep Safari open with Quillmere enabled, then click Retry "
      "Connection.";
  static constexpr std::string_view kSettingsTitle = "Safari Extensions Settings";
  static constexpr std::string_view kRetryTitle = "Retry Connection";

  // "Extension not connected", "Checking connection…", "Extension connected".
  static QString statusTitle(BrowserSetupStatusRow::Status status);

  // What the section shows for the readiness's state.
  struct Content {
    BrowserSetupStatusRow::Status status = BrowserSetupStatusRow::Status::pending;
    // The check failed: its warning and "Retry Connection".
    bool failed = false;
    // Safari's settings did not open: shown until the extension is enabled and verified.
    std::optional<std::string> settingsError;
    // The bridge's failure, shown only with a failed check.
    std::optional<std::string> bridgeError;
    friend bool operator==(const Content&, const Content&) = default;
  };
  static Content content(std::optional<bool> safariEnabled, SafariConnectionPhase connection,
                         const std::optional<std::string>& settingsError,
                         const std::optional<std::string>& browserBridgeError);

  // The model's browser bridge failure, read each time the section draws.
  using BridgeError = std::function<std::optional<std::string>()>;

  // `setup` (and what `browserBridgeError` reads, and `workspace` when given) must outlive the
  // section; `retryConnection` restarts the connection check.
  SetupSafariSection(SetupReadiness& setup, BridgeError browserBridgeError,
                     std::function<void()> retryConnection, QWidget* parent = nullptr,
                     const Workspace* workspace = nullptr);
  ~SetupSafariSection() override;

  const Content& shownContent() const { return shown_; }
  BrowserSetupStatusRow* statusRow() const { return statusRow_; }
  GraphiteButton* settingsButton() const { return settingsButton_; }
  // Null unless the check failed.
  GraphiteButton* retryButton() const { return retryButton_; }

 private:
  void render();

  SetupReadiness& setup_;
  BridgeError browserBridgeError_;
  std::function<void()> retryConnection_;
  Content shown_;
  QVBoxLayout* rows_;
  BrowserSetupStatusRow* statusRow_ = nullptr;
  GraphiteButton* settingsButton_ = nullptr;
  GraphiteButton* retryButton_ = nullptr;
  ObservationTracker tracker_;
  CoalescedCall redraw_;
  std::shared_ptr<SetupSafariSection*> self_;
};

}  // namespace qm
