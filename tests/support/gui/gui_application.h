#pragma once
// A QApplication for tests of views. The first call creates it on the calling (main) thread,
// with the offscreen platform unless QT_QPA_PLATFORM names another; it is deleted after the last
// test. A test executable that wants views must call this before anything creates a plain
// QCoreApplication (qtApplication() then returns this one).

class QApplication;

namespace qm::test {

QApplication& guiApplication();

}  // namespace qm::test
