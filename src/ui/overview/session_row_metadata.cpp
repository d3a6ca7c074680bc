/*
 * Builds the block's labels once, in the constructor, from plain values. The free functions
 * compose the first line, and the two lines below it are added when their value is present.
 * Nothing updates a label afterwards, so changed values need a new block.
 */
#include "ui/overview/session_row_metadata.h"

#include <QVBoxLayout>

#include "ui/controls/date_text.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/text_styles.h"

namespace qm {

std::string_view sessionOriginTitle(SessionOrigin origin) {
  switch (origin) {
    case SessionOrigin::desktop: return "Desktop";
    case SessionOrigin::cli: return "CLI";
    case SessionOrigin::ide: return "IDE";
  }
  return {};
}

// "Codex CLI" with project "app" and origin `cli` gives "Codex / app · CLI"; with no origin it
// gives "Codex CLI / app". The provider match is exact.
std::string sessionMetadataFirstLine(std::string_view provider, std::string_view project,
                                     std::optional<SessionOrigin> origin) {
  std::string line(origin && provider == "Codex CLI" ? std::string_view("Codex") : provider);
  if (!project.empty()) {
    line += " / ";
    line += project;
  }
  if (origin) {
    line += " · ";
    line += sessionOriginTitle(*origin);
  }
  return line;
}

SessionRowMetadata::SessionRowMetadata(std::string_view provider,
                                       std::optional<std::string> project,
                                       std::optional<Date> lastActivity,
                                       std::optional<std::string> accountLabel,
                                       std::optional<SessionOrigin> origin, bool compact,
                                       QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(3);

  // A missing project and an empty one read the same: both leave out the " / " part.
  QString line = QString::fromStdString(
      sessionMetadataFirstLine(provider, project.value_or(std::string()), origin));
  firstLine_ = new PaletteLabel(line, systemFont(11, QFont::Normal, true), Palette::secondaryText);
  firstLine_->setToolTip(line);
  // Compact blocks keep the line to one row and cut its middle, so the tooltip is where the full
  // text stays readable; regular blocks wrap and may grow taller.
  if (compact) {
    firstLine_->setElideMode(Qt::ElideMiddle);
  } else {
    firstLine_->setWordWrap(true);
  }
  column->addWidget(firstLine_);

  if (lastActivity) {
    QString text = QString::fromStdString(monthDayTimeText(*lastActivity));
    lastActivity_ =
        new PaletteLabel(text, styleFont(TextStyle::caption), Palette::secondaryText);
    // The visible text is a bare date and time, so the accessible name says what it refers to.
    lastActivity_->setAccessibleName(QStringLiteral("Last activity ") + text);
    column->addWidget(lastActivity_);
  }

  if (accountLabel) {
    QString text = QString::fromStdString(*accountLabel);
    account_ = new PaletteLabel(text, styleFont(TextStyle::caption), Palette::secondaryText);
    account_->setElideMode(Qt::ElideMiddle);
    account_->setToolTip(text);
    column->addWidget(account_);
  }
}

}  // namespace qm
