#pragma once
// Blocking controls side by side in the settings, top-aligned, 12 px apart, in equal columns. A
// single control keeps the width of one of two columns: an invisible filler takes the other.

#include <QList>
#include <QWidget>

namespace qm {

class SettingsBlockingColumns : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 12;

  SettingsBlockingColumns(bool singleColumn, const QList<QWidget*>& content,
                          QWidget* parent = nullptr);

  // The filler of a single column; null with two.
  QWidget* placeholder() const { return placeholder_; }

 private:
  QWidget* placeholder_ = nullptr;
};

}  // namespace qm
