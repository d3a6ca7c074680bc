#pragma once
// A one-pixel line in the border colour, as wide as its container allows.

#include <QWidget>

namespace qm {

class GraphiteDivider : public QWidget {
  Q_OBJECT

 public:
  explicit GraphiteDivider(QWidget* parent = nullptr);

  QSize sizeHint() const override { return QSize(0, 1); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace qm
