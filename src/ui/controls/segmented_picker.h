#pragma once
// A segmented picker: a row of titled segments in one rounded frame, exactly one selected, at its
// natural size. The selected segment is filled with the accent colour and drawn in white. The
// owner hears of a new choice through `selectionChanged`; a click on the selected segment changes
// nothing. For assistive technology each segment is a checkable button named by its title, and
// the picker carries its own name (shown nowhere).

#include <QAbstractButton>
#include <QStringList>
#include <QWidget>

#include <vector>

class QButtonGroup;

namespace qm {

class SegmentedPicker : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHorizontalPadding = 12;
  static constexpr int kHeight = 24;
  static constexpr qreal kCornerRadius = 6;

  SegmentedPicker(const QString& accessibleName, const QStringList& titles, int selected,
                  QWidget* parent = nullptr);

  int selectedIndex() const { return selected_; }
  // Selects `index` without telling `selectionChanged`.
  void setSelectedIndex(int index);
  const std::vector<QAbstractButton*>& segments() const { return segments_; }

 signals:
  void selectionChanged(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<QAbstractButton*> segments_;
  QButtonGroup* group_;
  int selected_;
};

}  // namespace qm
