#pragma once
// A text that acts as a button, without any button chrome: the action links of the blocking
// controls and the privacy section. The text wraps onto as many lines as the width needs and sits
// at the top-leading corner; the whole rectangle takes clicks.

#include <QAbstractButton>
#include <QFont>
#include <QString>

#include "ui/controls/palette.h"

namespace qm {

class LinkButton : public QAbstractButton {
  Q_OBJECT

 public:
  LinkButton(const QString& text, const QFont& font, DynamicColor color = Palette::link,
             QWidget* parent = nullptr);

  // At least this tall, whatever the text (0 by default).
  void setMinimumTextHeight(int height);
  void setWraps(bool wraps);
  DynamicColor color() const { return color_; }

  bool hasHeightForWidth() const override { return wraps_; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int textFlags() const;

  DynamicColor color_;
  int minimumTextHeight_ = 0;
  bool wraps_ = true;
};

}  // namespace qm
