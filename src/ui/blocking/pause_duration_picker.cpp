/*
 * Builds the picker's buttons and leads every outcome, whether a length, one of the two "until"
 * choices, Cancel or Escape, into choose, which passes it to the finish callback. The picker
 * remembers no choice and does not close itself; that is left to whoever supplied the callback.
 */
#include "ui/blocking/pause_duration_picker.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/controls/graphite_button.h"
#include "ui/controls/palette.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/text_styles.h"

namespace qm {

namespace {

// A button stretched to the width it is given.
GraphiteButton* stretchedButton(const QString& title, QWidget* parent) {
  auto* button = new GraphiteButton(title, false, parent);
  // Ignored takes the title's width out of the layout's reckoning, so equal stretch factors give
  // equal button widths however long the titles are.
  button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  return button;
}

}  // namespace

QString PauseDurationPicker::durationTitle(BlockingPause pause) {
  return QStringLiteral("%1 min").arg(blockingPauseRawValue(pause));
}

QString PauseDurationPicker::durationAccessibleName(BlockingPause pause) {
  return QStringLiteral("%1 minutes").arg(blockingPauseRawValue(pause));
}

PauseDurationPicker::PauseDurationPicker(const QString& title, Finish finish, QWidget* parent)
    : QWidget(parent), finish_(std::move(finish)) {
  setFixedWidth(kWidth);
  setFocusPolicy(Qt::StrongFocus);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(kSpacing);

  auto* heading = new PaletteLabel(title, styleFont(TextStyle::headline), Palette::primaryText, this);
  column->addWidget(heading);

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(kGridSpacing);
  grid->setVerticalSpacing(kGridSpacing);
  // Of the 296 pixels of width, two paddings of 16 and two gaps of 8 leave 248, shared equally by
  // the three columns at just under 83 each.
  for (int c = 0; c < kColumns; ++c) grid->setColumnStretch(c, 1);
  int index = 0;
  for (BlockingPause pause : allBlockingPauses()) {
    auto* button = stretchedButton(durationTitle(pause), this);
    button->setAccessibleName(durationAccessibleName(pause));
    // The length is captured by value, because the click comes after the loop variable is gone.
    connect(button, &QAbstractButton::clicked, this,
            [this, pause] { choose(BlockingPauseOption::duration(pause)); });
    // Fills the grid row by row: index 4 lands in row 4 / 3 = 1, column 4 % 3 = 1.
    grid->addWidget(button, index / kColumns, index % kColumns);
    durations_.push_back(button);
    ++index;
  }
  column->addLayout(grid);

  auto* ends = new QHBoxLayout;
  ends->setSpacing(kGridSpacing);
  untilTomorrow_ = stretchedButton(QStringLiteral("Until Tomorrow"), this);
  untilRestart_ = stretchedButton(QStringLiteral("Until Restart"), this);
  connect(untilTomorrow_, &QAbstractButton::clicked, this,
          [this] { choose(BlockingPauseOption::untilTomorrow()); });
  connect(untilRestart_, &QAbstractButton::clicked, this,
          [this] { choose(BlockingPauseOption::untilRestart()); });
  ends->addWidget(untilTomorrow_, 1);
  ends->addWidget(untilRestart_, 1);
  column->addLayout(ends);

  cancel_ = new GraphiteButton(QStringLiteral("Cancel"), false, this);
  connect(cancel_, &QAbstractButton::clicked, this, [this] { choose(std::nullopt); });
  column->addWidget(cancel_, 0, Qt::AlignRight);
}

// Calls a local copy of the callback, since deleting the picker destroys finish_ and a function
// object must not be destroyed while it runs. An empty callback is skipped.
void PauseDurationPicker::choose(std::optional<BlockingPauseOption> option) {
  // The owner usually closes the popover from `finish`, which may delete this picker.
  if (auto finish = finish_) finish(option);
}

void PauseDurationPicker::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Palette::background());
}

void PauseDurationPicker::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    choose(std::nullopt);
    // The event stays accepted, so Escape does not travel on to the parent widget. Nothing of the
    // picker may be touched after choose, which may have deleted it.
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace qm
