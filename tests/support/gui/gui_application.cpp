#include "support/gui/gui_application.h"

#include <QApplication>

#include <cstdlib>
#include <stdexcept>

#include "support/qt_application.h"

namespace qm::test {

QApplication& guiApplication() {
  if (auto* existing = QCoreApplication::instance()) {
    auto* application = qobject_cast<QApplication*>(existing);
    if (!application) {
      throw std::logic_error("a QCoreApplication already exists; views need a QApplication");
    }
    return *application;
  }
  // Views render the same everywhere without a display; a test run may choose another platform.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  auto* application = new QApplication(detail::applicationArgc(), detail::applicationArgv());
  detail::deleteAfterLastTest(application);
  return *application;
}

}  // namespace qm::test
