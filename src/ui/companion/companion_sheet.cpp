/*
 * Wraps a view in a margin-free, window-modal dialog that takes its title from the view.
 */
#include "ui/companion/companion_sheet.h"

#include <QVBoxLayout>

#include <utility>

namespace qm {

CompanionSheet::CompanionSheet(QWidget* content, std::function<void()> gone, QWidget* parent)
    : QDialog(parent), content_(content), gone_(std::move(gone)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(content_);
  setWindowTitle(content_->windowTitle());
  connect(this, &QDialog::finished, this, [this] {
    // The callback is emptied before it runs, so a repeated finished signal finds nothing to call.
    if (auto gone = std::exchange(gone_, {})) gone();
  });
}

}  // namespace qm
