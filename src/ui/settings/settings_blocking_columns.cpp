/*
 * Gives each control the same share of the row by discarding its preferred width, and fills the
 * second share with an empty widget when there is one control.
 */
#include "ui/settings/settings_blocking_columns.h"

#include <QHBoxLayout>

#include "ui/controls/accessibility.h"

namespace qm {

SettingsBlockingColumns::SettingsBlockingColumns(bool singleColumn,
                                                 const QList<QWidget*>& content, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kSpacing);
  for (QWidget* widget : content) {
    // `Ignored` drops the width hint, which could otherwise outweigh the equal stretch of 1.
    QSizePolicy policy = widget->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    widget->setSizePolicy(policy);
    row->addWidget(widget, 1, Qt::AlignTop);
  }
  // In a row 412 px wide the control gets (412 - 12) / 2 = 200 px.
  if (singleColumn) {
    placeholder_ = new QWidget(this);
    placeholder_->setFixedHeight(0);
    placeholder_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibilityHidden(placeholder_);
    row->addWidget(placeholder_, 1, Qt::AlignTop);
  }
}

}  // namespace qm
