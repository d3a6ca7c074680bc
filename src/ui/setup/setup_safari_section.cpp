/*
 * Shows Safari's setup state as a status row, warnings and buttons under a fixed heading and
 * instructions. The render method reads the readiness and bridge error under a tracker, lets
 * content decide what applies, then rebuilds the changing rows. A tracked change requests a
 * redraw, which runs render again and so renews the tracking. The buttons hand their work to the
 * readiness object and the retry callback, and their results come back through the observed state.
 */
#include "ui/setup/setup_safari_section.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "platform/workspace.h"
#include "ui/browsers/browser_settings_heading.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/palette.h"
#include "ui/controls/palette_label.h"
#include "web/setup_readiness.h"

namespace qm {

SafariConnectionPhase safariConnectionPhase(const SafariSetupConnection& connection) {
  switch (connection.kind()) {
    case SafariSetupConnection::Kind::checking: return SafariConnectionPhase::checking;
    case SafariSetupConnection::Kind::waiting: return SafariConnectionPhase::waiting;
    case SafariSetupConnection::Kind::verified: return SafariConnectionPhase::verified;
    case SafariSetupConnection::Kind::failed: return SafariConnectionPhase::failed;
  }
  // Reached only by a value outside the enumerators, which is then treated as still waiting.
  return SafariConnectionPhase::waiting;
}

QString SetupSafariSection::statusTitle(BrowserSetupStatusRow::Status status) {
  switch (status) {
    case BrowserSetupStatusRow::Status::pending: return QStringLiteral("Extension not connected");
    case BrowserSetupStatusRow::Status::current: return QStringLiteral("Checking connection…");
    case BrowserSetupStatusRow::Status::complete: return QStringLiteral("Extension connected");
  }
  return {};
}

// Decides from its arguments alone what is shown. Enabled and verified hides a settings error,
// even one still stored; enabled but failed shows it, along with the bridge error. While checking
// or waiting, the bridge error stays hidden and a settings error shows.
SetupSafariSection::Content SetupSafariSection::content(
    std::optional<bool> safariEnabled, SafariConnectionPhase connection,
    const std::optional<std::string>& settingsError,
    const std::optional<std::string>& browserBridgeError) {
  Content shown;
  shown.status = BrowserSetupStatusRow::status(safariEnabled, connection);
  shown.failed = connection == SafariConnectionPhase::failed;
  const bool ready = safariEnabled == true && connection == SafariConnectionPhase::verified;
  if (!ready) shown.settingsError = settingsError;
  if (shown.failed) shown.bridgeError = browserBridgeError;
  return shown;
}

SetupSafariSection::SetupSafariSection(SetupReadiness& setup, BridgeError browserBridgeError,
                                       std::function<void()> retryConnection, QWidget* parent,
                                       const Workspace* workspace)
    : QWidget(parent),
      setup_(setup),
      browserBridgeError_(std::move(browserBridgeError)),
      retryConnection_(std::move(retryConnection)),
      redraw_(this, [this] { render(); }),
      self_(std::make_shared<SetupSafariSection*>(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kSpacing);
  layout->addWidget(new BrowserSettingsHeading(QStringLiteral("Safari"), "com.apple.Safari",
                                               QStringLiteral("safari"),
                                               workspace ? *workspace : Workspace::system()));
  layout->addWidget(wrappingLabel(qText(kInstructions), TextStyle::body, Palette::secondaryText));
  // The changing rows have a container of their own, so that clearing them in render leaves the
  // heading and instructions in place.
  auto* rows = new QWidget;
  rows_ = new QVBoxLayout(rows);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(kSpacing);
  layout->addWidget(rows);
  // The first render also starts the tracking; without it the rows would stay empty and no change
  // would ask for a redraw.
  render();
}

// Callbacks hold only a weak pointer to this cell. Nulling it covers the time while members are
// being destroyed, when the cell may still be lockable but the section must not be used.
SetupSafariSection::~SetupSafariSection() { *self_ = nullptr; }

void SetupSafariSection::render() {
  tracker_.track(
      [this] {
        // The values are read inside the tracked function so that later changes to them are
        // noticed; a value read outside it would not bring a redraw. The bridge error source may
        // be empty, which counts as no error.
        const std::optional<std::string> bridgeError =
            browserBridgeError_ ? browserBridgeError_() : std::nullopt;
        shown_ = content(setup_.safariEnabled(), safariConnectionPhase(setup_.safariConnection()),
                         setup_.settingsError(), bridgeError);
      },
      [self = std::weak_ptr(self_)] {
        // Only a redraw is requested here, so the widgets are not rebuilt in the middle of the
        // change notification.
        if (auto section = self.lock(); section && *section) (*section)->redraw_.request();
      });

  // The row and button pointers still name the previous render's widgets at this point, so each is
  // assigned again below before anything may use it.
  clearLayout(*rows_);
  statusRow_ = new BrowserSetupStatusRow(statusTitle(shown_.status), shown_.status);
  rows_->addWidget(statusRow_, 0, Qt::AlignLeft);
  auto warning = [this](const QString& text) {
    rows_->addWidget(wrappingLabel(text, TextStyle::callout, Palette::warning));
  };
  // Up to three warnings can stack, in this order: a failed connection with both errors present
  // shows all of them, while a waiting one shows at most the settings error.
  if (shown_.failed) warning(qText(kFailureWarning));
  if (shown_.settingsError) warning(qText(*shown_.settingsError));
  if (shown_.bridgeError) warning(qText(*shown_.bridgeError));

  auto* buttons = new QWidget;
  auto* buttonLayout = new QHBoxLayout(buttons);
  buttonLayout->setContentsMargins(0, 0, 0, 0);
  buttonLayout->setSpacing(kButtonSpacing);
  settingsButton_ = new GraphiteButton(qText(kSettingsTitle));
  // Not tied to the section: the readiness finishes opening Safari's settings even if the step
  // has moved on meanwhile.
  connect(settingsButton_, &QAbstractButton::clicked, this,
          [this] { setup_.openSafariExtensionSettings({}); });
  buttonLayout->addWidget(settingsButton_, 0, Qt::AlignVCenter);
  // Reset on every render, because a retry button left from a failed state is gone once the
  // connection is no longer failed.
  retryButton_ = nullptr;
  if (shown_.failed) {
    retryButton_ = new GraphiteButton(qText(kRetryTitle));
    connect(retryButton_, &QAbstractButton::clicked, this, [this] {
      // The callback is optional, and calling an empty std::function would throw.
      if (retryConnection_) retryConnection_();
    });
    buttonLayout->addWidget(retryButton_, 0, Qt::AlignVCenter);
  }
  buttonLayout->addStretch();
  rows_->addWidget(buttons);
}

}  // namespace qm
