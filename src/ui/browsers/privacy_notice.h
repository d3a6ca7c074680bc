#pragma once
// The box that tells what the browser extension reads and what it does not: a heading and two
// paragraphs in the secondary text colour, outlined, growing in height rather than cutting text.

#include <QString>
#include <QWidget>

namespace qm {

class PrivacyNotice : public QWidget {
  Q_OBJECT

 public:
  static const QString kHeading;
  static const QString kAccessParagraph;
  static const QString kLimitsParagraph;

  explicit PrivacyNotice(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace qm
