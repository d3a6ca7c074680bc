/*
 * Turns a snapshot of the notification center into widget contents, and presses into calls on the
 * center. The data runs in a loop: `follow` reads a `State` under `tracker_`, `redraw` copies it
 * into the widgets, and a change to a value that was read asks `redraw_`, which runs `follow`
 * again. Showing the section also starts a permission refresh, whose answer counts only for the
 * showing that asked for it.
 */
#include "ui/settings/notification_settings_section.h"

#include <QAccessible>
#include <QHideEvent>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>

#include "notify/session_notification_center.h"
#include "ui/controls/accessibility.h"
#include "ui/controls/checkbox_toggle.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/graphite_divider.h"
#include "ui/controls/keyboard_activation.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/text_styles.h"

namespace qm {

NotificationSettingsSection::State NotificationSettingsSection::State::of(
    SessionNotificationCenter& center) {
  // The values are matched to the fields by position, so this order must follow the declaration of
  // `State`; the first three are all bools, and swapping two would still compile.
  return State{center.needsInput().get(),
               center.finishes().get(),
               center.usageResets().get(),
               center.authorizationDescription(),
               center.canRequestAuthorization(),
               center.sendingTest().get(),
               center.testMessage().get(),
               center.errorMessage().get()};
}

// Depends on its arguments alone. With `Options::setup()`, which is {true, false, false}, the
// permission button and the test result stay off even if the state has both, while an error shows
// whatever the options are.
NotificationSettingsSection::Visibility NotificationSettingsSection::visibility(
    const Options& options, const State& state) {
  Visibility shown;
  shown.heading = options.showsTitle;
  shown.testBlock = options.showsTest;
  shown.permissionButton = options.showsTest && state.canRequestAuthorization;
  shown.testButtonEnabled = !state.sendingTest;
  shown.testResult = options.showsTest && state.testMessage.has_value();
  shown.error = state.errorMessage.has_value();
  return shown;
}

NotificationSettingsSection::NotificationSettingsSection(SessionNotificationCenter& center,
                                                         Options options, QWidget* parent)
    : QWidget(parent), center_(center), options_(options), redraw_(this, [this] { follow(); }) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);

  if (options_.showsTitle) {
    heading_ = new PaletteLabel(QStringLiteral("Notifications"), styleFont(TextStyle::headline),
                                Palette::primaryText, this);
    heading_->setAccessibleName(heading_->text());
    setAccessibleElement(heading_, QAccessible::Heading);
    column->addWidget(heading_);
  }

  auto addSwitch = [&](const QString& title, auto change) {
    auto* toggle = new CheckboxToggle(title, styleFont(TextStyle::body), this);
    // The center decides the value; the switch shows it at the next redraw.
    connect(toggle, &QAbstractButton::clicked, this, [this, change](bool checked) {
      change(checked);
      // Needed even when the center keeps its old value: nothing tracked changes then, and the
      // switch would stay where the click left it.
      redraw_.request();
    });
    column->addWidget(toggle, 0, Qt::AlignLeft);
    return toggle;
  };
  const bool ask = options_.requestsPermissionOnToggle;
  needsInput_ = addSwitch(QStringLiteral("Notify when an agent needs input"), [this, ask](bool on) {
    center_.setEnabled(on, SessionNotificationKind::needsInput, ask);
  });
  finishes_ = addSwitch(QStringLiteral("Notify when an agent finishes"), [this, ask](bool on) {
    center_.setEnabled(on, SessionNotificationKind::finished, ask);
  });
  usageResets_ = addSwitch(QStringLiteral("Notify when usage limits reset"),
                           [this, ask](bool on) { center_.setUsageResetsEnabled(on, ask); });

  authorization_ = wrappingLabel(QString(), TextStyle::callout, Palette::secondaryText);
  column->addWidget(authorization_);
  note_ = wrappingLabel(QString::fromUtf8(kNote.data(), qsizetype(kNote.size())),
                        TextStyle::caption, Palette::secondaryText);
  column->addWidget(note_);
  settingsButton_ =
      new GraphiteButton(QStringLiteral("Open this computer’s notification settings"), false, this);
  connect(settingsButton_, &QAbstractButton::clicked, this,
          [this] { center_.openNotificationSettings(); });
  column->addWidget(settingsButton_, 0, Qt::AlignLeft);

  // Without the test block these pointers stay null, so `redraw` touches them only under the same
  // option.
  if (options_.showsTest) {
    divider_ = new GraphiteDivider(this);
    column->addWidget(divider_);
    permission_ = new GraphiteButton(QStringLiteral("Allow Notifications"), false, this);
    connect(permission_, &QAbstractButton::clicked, this,
            &NotificationSettingsSection::allowNotifications);
    column->addWidget(permission_, 0, Qt::AlignLeft);
    test_ = new GraphiteButton(QStringLiteral("Send test notification"), true, this);
    connect(test_, &QAbstractButton::clicked, this,
            &NotificationSettingsSection::sendTestNotification);
    column->addWidget(test_, 0, Qt::AlignLeft);
    testResult_ = wrappingLabel(QString(), TextStyle::caption, Palette::secondaryText);
    column->addWidget(testResult_);
  }

  error_ = wrappingLabel(QString(), TextStyle::caption, Palette::warning);
  column->addWidget(error_);
  // Comes last, since `redraw` writes to the widgets made above without checking them for null.
  follow();
}

void NotificationSettingsSection::allowNotifications() {
  // One request at a time: the center clears the flag when its request has finished.
  if (center_.requesting()) return;
  // Set before the request starts, so that a press during it returns above, and so that an answer
  // given at once clears the flag after it was set, not before.
  center_.setRequesting(true);
  center_.requestAuthorization();
}

void NotificationSettingsSection::sendTestNotification() { center_.sendTestNotification(); }

void NotificationSettingsSection::follow() {
  State current = tracker_.track([this] { return State::of(center_); },
                                 [this] { redraw_.request(); });
  redraw(std::move(current));
}

void NotificationSettingsSection::redraw(State state) {
  state_ = std::move(state);
  const Visibility shown = visibility(options_, state_);
  // `setChecked` does not emit `clicked`, so writing the center's value here does not call back
  // into the center.
  needsInput_->setChecked(state_.needsInput);
  finishes_->setChecked(state_.finishes);
  usageResets_->setChecked(state_.usageResets);
  authorization_->setText(QString::fromStdString(state_.authorizationDescription));
  if (options_.showsTest) {
    permission_->setVisible(shown.permissionButton);
    // Qt moves the focus off a widget that gets disabled, and this button is disabled while its
    // own test is being sent, just when it may hold the focus.
    setEnabledKeepingFocus(test_, shown.testButtonEnabled);
    testResult_->setText(QString::fromStdString(state_.testMessage.value_or(std::string())));
    testResult_->setVisible(shown.testResult);
  }
  error_->setText(QString::fromStdString(state_.errorMessage.value_or(std::string())));
  error_->setVisible(shown.error);
}

void NotificationSettingsSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous event comes from the window system, as when a minimised window returns; that is
  // no new showing, so the results of earlier presses stay.
  if (event->spontaneous()) return;
  shown_ = true;
  // What earlier presses left, perhaps in the guided setup minutes ago, is no present state.
  center_.clearPressResults();
  // Counted before the request, so an immediate answer matches too. Shown (1), hidden and shown
  // again (2): a late answer to 1 finds `shown_` true but `showing_` at 2 and is dropped. The
  // `QPointer` covers an answer after the section's deletion.
  const std::uint64_t showing = ++showing_;
  QPointer<NotificationSettingsSection> self(this);
  center_.refreshAuthorization([self, showing] {
    // An answer that arrives after the section was hidden is not drawn.
    if (!self || !self->shown_ || self->showing_ != showing) return;
    self->redraw_.request();
  });
}

void NotificationSettingsSection::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Minimising hides the window spontaneously and keeps `shown_`, so an answer arriving meanwhile
  // still asks for a redraw.
  if (!event->spontaneous()) shown_ = false;
}

}  // namespace qm
