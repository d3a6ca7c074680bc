#pragma once
// A sheet of the device views: a window-modal dialog over its parent's window that holds one
// view and tells its presenter once, however it went away (a button of the view, Escape, the
// window manager's close, or the presenter closing it). It deletes itself after that.

#include <QDialog>

#include <functional>

namespace qm {

class CompanionSheet : public QDialog {
  Q_OBJECT

 public:
  // Shows `content` (taken over) over `parent`; `gone` runs once when the sheet goes away.
  CompanionSheet(QWidget* content, std::function<void()> gone, QWidget* parent);

  QWidget* content() const { return content_; }

 private:
  QWidget* content_;
  std::function<void()> gone_;
};

}  // namespace qm
