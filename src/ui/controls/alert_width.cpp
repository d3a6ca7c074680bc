#include "ui/controls/alert_width.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace qm {

void fitAlertToTitle(QMessageBox& alert) {
  // Title bars commonly draw the title in the application font's bold.
  QFont font = QApplication::font();
  font.setBold(true);
  const int width = QFontMetrics(font).horizontalAdvance(alert.windowTitle()) + kAlertTitleBarRoom;
  // A message box keeps its own size and ignores a minimum width; a spacer in its grid is what
  // it measures.
  if (auto* grid = qobject_cast<QGridLayout*>(alert.layout())) {
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
}

}  // namespace qm
