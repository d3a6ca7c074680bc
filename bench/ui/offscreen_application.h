#pragma once
// The one QApplication of the view benchmarks, on the offscreen platform unless the caller chose
// another, made on first use.

#include <QApplication>
#include <QtGlobal>

namespace qm::bench {

inline QApplication& offscreenApplication() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "ui_bench";
  static char* argv[] = {name, nullptr};
  static QApplication instance(argc, argv);
  return instance;
}

}  // namespace qm::bench
