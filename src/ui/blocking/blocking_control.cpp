/*
 * Shows one blocking channel of the model and sends the user's actions back to it. follow takes a
 * snapshot of the model through the tracker and show copies it into the child widgets; a tracked
 * change posts the next follow to the main scheduler, which tracks anew. The click handlers here
 * call the model or the issue handler and do not redraw anything themselves. The settings variant
 * arranges one or two such controls in columns.
 */
#include "ui/blocking/blocking_control.h"

#include <QPointer>
#include <QVBoxLayout>

#include "policy/app_model.h"
#include "ui/controls/link_button.h"
#include "ui/controls/palette_label.h"
#include "ui/settings/settings_blocking_columns.h"
#include "ui/controls/text_styles.h"

namespace qm {

namespace {

// A string_view need not end in a null character, so the length is passed along.
QString fromView(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QFont linkFont() {
  QFont font = styleFont(TextStyle::caption, QFont::DemiBold);
  font.setUnderline(true);
  return font;
}

}  // namespace

BlockingPauseControl::Texts BlockingControl::texts(BlockingChannel channel) {
  if (channel == BlockingChannel::websites) {
    return {QStringLiteral("Block Websites"), QStringLiteral("Pause Website Blocking"),
            QStringLiteral("Sites paused"), QStringLiteral("Resume website blocking now")};
  }
  return {QStringLiteral("Block Apps"), QStringLiteral("Pause App Blocking"),
          QStringLiteral("Apps paused"), QStringLiteral("Resume app blocking now")};
}

QString BlockingControl::statusLine(const std::optional<BlockingIssue>& issue,
                                    BlockingChannel channel, std::string_view reasonText) {
  // An issue takes precedence: the reason text is shown only without one.
  return fromView(issue ? issue->message(channel) : reasonText);
}

std::optional<QString> BlockingControl::linkTitle(const std::optional<BlockingIssue>& issue,
                                                  BlockingChannel channel, bool hasHandler) {
  if (!issue || !hasHandler) return std::nullopt;
  return fromView(issue->actionTitle(channel));
}

BlockingControl::State BlockingControl::state(const AppModel& model, BlockingChannel channel) {
  // The reason text is copied into a string of its own, so the kept state does not depend on the
  // model's storage.
  return State{model.enabledChannels().contains(channel), model.activePause(channel),
               model.blockingIssue(channel), std::string(model.blockingReasonText(channel))};
}

BlockingControl::BlockingControl(AppModel& model, BlockingChannel channel,
                                 IssueAction onIssueAction, QWidget* parent)
    : QWidget(parent), model_(model), channel_(channel), onIssueAction_(std::move(onIssueAction)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);

  // Starts as off and without a pause; the follow call at the end of the constructor puts in the
  // real values.
  pauseControl_ = new BlockingPauseControl(
      texts(channel), false, std::nullopt, [this] { model_.enableBlocking(channel_); },
      [this](BlockingPauseOption option) { model_.pauseBlocking(channel_, option); },
      model.clock(), model.mainScheduler(), this);
  column->addWidget(pauseControl_);

  status_ = new PaletteLabel(QString(), styleFont(TextStyle::caption), Palette::secondaryText, this);
  status_->setWordWrap(true);
  status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  column->addWidget(status_);

  link_ = new LinkButton(QString(), linkFont(), Palette::link, this);
  link_->setMinimumTextHeight(kLinkMinimumHeight);
  connect(link_, &QAbstractButton::clicked, this, [this] {
    // Reads the issue at the time of the click, so the handler gets the one now shown, not the one
    // present when the link was made.
    if (state_.issue && onIssueAction_) onIssueAction_(*state_.issue);
  });
  column->addWidget(link_);
  link_->hide();

  // Must come last, because show writes to all three child widgets. A statusLineChanged emitted
  // from here has no listener yet.
  follow();
}

void BlockingControl::follow() {
  // Cleared before the model is read, so a change reported after this snapshot can post another
  // follow.
  followPending_ = false;
  // A change of the model is drawn once it is complete, however many values it touched.
  State current = tracker_.track([this] { return state(model_, channel_); },
                                 [this] {
                                   // Further changes before the posted task runs add nothing:
                                   // three in a row still lead to one follow, which reads the
                                   // final values.
                                   if (followPending_) return;
                                   followPending_ = true;
                                   // The control may be deleted before the scheduler runs the
                                   // task; the pointer is then null and the task does nothing.
                                   QPointer<BlockingControl> self(this);
                                   model_.mainScheduler().post([self] {
                                     if (self) self->follow();
                                   });
                                 });
  show(std::move(current));
}

void BlockingControl::show(State state) {
  state_ = std::move(state);
  pauseControl_->setState(state_.isEnabled, state_.pause);
  const QString line = statusLine(state_.issue, channel_, state_.reasonText);
  // Compared before setText overwrites the old line.
  const bool lineChanged = line != status_->text();
  status_->setText(line);
  // An empty handler counts as none, so the issue then appears as text without a link.
  auto title = linkTitle(state_.issue, channel_, static_cast<bool>(onIssueAction_));
  if (title) {
    link_->setText(*title);
    link_->setAccessibleName(*title);
    link_->updateGeometry();
  }
  // Without a title the link keeps its previous text but is hidden.
  link_->setVisible(title.has_value());
  // Emitted last, so a listener finds the status line and the link already up to date.
  if (lineChanged) emit statusLineChanged();
}

SettingsBlockingControls::SettingsBlockingControls(AppModel& model, BlockingChannel primary,
                                                   std::optional<BlockingChannel> secondary,
                                                   QWidget* parent)
    : QWidget(parent) {
  QList<QWidget*> content;
  // No issue handler is passed, so these controls show an issue's message but never its link.
  primary_ = new BlockingControl(model, primary);
  content.append(primary_);
  if (secondary) {
    secondary_ = new BlockingControl(model, *secondary);
    content.append(secondary_);
  }
  // The first argument is true for a single channel and false for two.
  columns_ = new SettingsBlockingColumns(!secondary.has_value(), content, this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(columns_);
}

}  // namespace qm
