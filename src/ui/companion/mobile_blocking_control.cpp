/*
 * Lets the user switch mobile blocking on, pause it and resume it, with a caption that tells the
 * current state. Clicks go one way: the pause control's callbacks write to the host and touch no
 * widget. The display comes back the other way: follow() reads the host under observation, and a
 * later change requests a coalesced redraw that runs follow() again, which also renews the
 * observation for the next change.
 */
#include "ui/companion/mobile_blocking_control.h"

#include <QVBoxLayout>

#include <tuple>

#include "ui/controls/palette_label.h"
#include "ui/settings/settings_blocking_columns.h"
#include "ui/controls/text_styles.h"

namespace qm {

MobileBlockingState MobileBlockingState::of(const CompanionHost& host) {
  return MobileBlockingState{host.blockingPause().has_value(), host.automatic(),
                             host.isSetupComplete(), host.shouldEnableAutomaticOnSetup()};
}

void enableMobileBlocking(CompanionHost& host) {
  host.setAutomatic(true);
  host.setBlockingPause(std::nullopt);
}

void pauseMobileBlocking(CompanionHost& host, const BlockingPauseOption& option, Date now) {
  // An option that gives no pause writes an empty value, which ends a pause already running.
  host.setBlockingPause(option.activePause(now));
}

BlockingPauseControl::Texts MobileBlockingControl::texts() {
  return {QStringLiteral("Block on iPhone & iPad"), QStringLiteral("Pause Mobile Blocking"),
          QStringLiteral("Devices paused"), QStringLiteral("Resume mobile blocking now")};
}

QString MobileBlockingControl::statusText(const MobileBlockingState& state) {
  // The pause is tested first, so a paused host with automatic on and setup unfinished still reads
  // "Mobile blocking is paused."
  if (state.isPaused) return QStringLiteral("Mobile blocking is paused.");
  if (state.automatic && !state.isSetupComplete) {
    return QStringLiteral("Mobile blocking will start after setup.");
  }
  if (state.automatic) return QStringLiteral("Available while your agents work.");
  return QStringLiteral("Mobile blocking is off.");
}

MobileBlockingControl::MobileBlockingControl(CompanionHost& host, const Clock& clock,
                                             Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), host_(host), clock_(clock), redraw_(this, [this] { follow(); }) {
  auto* content = new QWidget;
  content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);
  // The clock is read when the user picks an option, not here, so the pause starts at the moment
  // of choice.
  pauseControl_ = new BlockingPauseControl(
      texts(), host_.automatic(), host_.blockingPause(), [this] { enableMobileBlocking(host_); },
      [this](BlockingPauseOption option) { pauseMobileBlocking(host_, option, clock_.now()); },
      clock, scheduler, content);
  column->addWidget(pauseControl_);
  status_ = new PaletteLabel(QString(), styleFont(TextStyle::caption), Palette::secondaryText,
                             content);
  status_->setWordWrap(true);
  status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  column->addWidget(status_);

  columns_ = new SettingsBlockingColumns(true, {content}, this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(columns_);
  // The first draw writes to pauseControl_ and status_, so both must exist by now.
  follow();
}

void MobileBlockingControl::follow() {
  // A change of the host is drawn once it is complete, however many values it touched.
  auto [state, isOn, pause] = tracker_.track(
      [this] {
        // A host value has to be read inside this function for its change to cause a redraw.
        return std::tuple(MobileBlockingState::of(host_), host_.automatic(), host_.blockingPause());
      },
      [this] { redraw_.request(); });
  pauseControl_->setState(isOn, pause);
  status_->setText(statusText(state));
}

}  // namespace qm
