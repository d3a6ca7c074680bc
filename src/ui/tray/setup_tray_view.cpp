/*
 * Stacks a title, a note and a bottom row once, in the constructor; afterwards the view only
 * paints its background and passes clicks on the finish button to the shell.
 */
#include "ui/tray/setup_tray_view.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <utility>

#include "ui/main_window/application_shell.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/palette.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/text_styles.h"
#include "ui/controls/view_building.h"

namespace qm {

SetupTrayView::SetupTrayView(ApplicationShell& shell, std::function<void()> quit,
                             QuitControls quitControls, QWidget* parent)
    : QWidget(parent) {
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(kSpacing);
  column->addWidget(
      new PaletteLabel(QString::fromLatin1(kTitle), styleFont(TextStyle::headline),
                       Palette::primaryText));
  column->addWidget(
      wrappingLabel(QString::fromLatin1(kNote), TextStyle::body, Palette::secondaryText));

  // Created without a parent: whichever branch below places it in a layout must also give it its
  // owner.
  finish_ = new GraphiteButton(QString::fromLatin1(kFinishTitle), true);
  connect(finish_, &QAbstractButton::clicked, this, [&shell] { showMainWindow(shell); });
  if (quitControls) {
    // `false` keeps the confirmation from warning that monitoring stops. `quit` is handed on only
    // here; without `quitControls` it is dropped uncalled.
    column->addWidget(quitControls(finish_, std::move(quit), false));
  } else {
    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addWidget(finish_);
    // The stretch takes what the button leaves of the 372 px between the paddings (420 - 2 * 24),
    // keeping it at the left.
    rowLayout->addStretch();
    column->addWidget(row);
  }
}

void SetupTrayView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Palette::background());
}

}  // namespace qm
