#include "ui/setup/setup_step_header.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/controls/brand_icon.h"
#include "ui/controls/palette.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/text_styles.h"
#include "ui/controls/view_building.h"

namespace qm {

SetupProgressBar::SetupProgressBar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(QString::fromLatin1(SetupStepHeader::kProgressLabel));
}

void SetupProgressBar::setProgress(int value, int total) {
  value_ = value;
  total_ = std::max(total, 1);
  update();
}

double SetupProgressBar::fraction() const {
  return std::clamp(static_cast<double>(value_) / total_, 0.0, 1.0);
}

void SetupProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QRectF track = rect();
  const qreal radius = track.height() / 2;
  painter.setBrush(withOpacity(Palette::border(), 0.5));
  painter.drawRoundedRect(track, radius, radius);
  QRectF filled = track;
  filled.setWidth(track.width() * fraction());
  if (filled.width() <= 0) return;
  painter.setBrush(Palette::accent());
  painter.drawRoundedRect(filled, radius, radius);
}

SetupStepHeader::SetupStepHeader(SetupStep step, QWidget* parent)
    : QWidget(parent), step_(step) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(kSpacing);

  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(kTitleRowSpacing);
  titleRow->addWidget(new BrandIcon(kBrandSize), 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(kTextSpacing);
  stepLine_ = new PaletteLabel({}, styleFont(TextStyle::callout), Palette::secondaryText);
  title_ = new PaletteLabel({}, styleFont(TextStyle::title2, QFont::Bold), Palette::primaryText);
  // The title is the sheet's heading for assistive technology.
  title_->setAccessibleDescription(QStringLiteral("heading"));
  texts->addWidget(stepLine_);
  texts->addWidget(title_);
  titleRow->addLayout(texts);
  titleRow->addStretch();
  column->addLayout(titleRow);

  progress_ = new SetupProgressBar;
  column->addWidget(progress_);
  setStep(step);
}

void SetupStepHeader::setStep(SetupStep step) {
  step_ = step;
  const QString line = qText(setupStepLine(step));
  stepLine_->setText(line);
  title_->setText(qText(setupStepTitle(step)));
  progress_->setProgress(rawValue(step) + 1, kSetupStepCount);
  progress_->setAccessibleDescription(line);
}

}  // namespace qm
