/*
 * Builds the main window's content, a toolbar above the overview, and runs the setup as a
 * window-modal sheet over it. Showing the window presents the sheet while the model reports setup
 * as incomplete; finishing the setup or hiding the window removes it. The sheet refuses to close
 * by itself: removal goes through SetupSheet::dismiss(), which lifts that refusal. The update
 * button exists just as long as an available version is known.
 */
#include "ui/content_view.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeySequence>
#include <QPainter>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>

#include <utility>

#include "policy/app_model.h"
#include "ui/application_shell.h"
#include "ui/graphite_button.h"
#include "ui/palette.h"

namespace qm {

SetupSheet::SetupSheet(AppModel& model, std::function<void()> onClose,
                       OnboardingServices services, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Quillmere Setup"));
  setWindowModality(Qt::WindowModal);
  onboarding_ = new OnboardingView(model, std::move(onClose), std::move(services), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(onboarding_);
  setFixedSize(OnboardingView::kSize);
}

void SetupSheet::dismiss() {
  // Set before hiding, so that a close or reject from here on is let through. Nothing here clears
  // it: a dismissed sheet is not shown again, and the next run builds a new one.
  dismissing_ = true;
  hide();
}

void SetupSheet::reject() {
  // Escape does not end the setup; only its "Done" does.
  if (dismissing_) QDialog::reject();
}

// Covers the window's close button, which arrives as a close event; reject() covers Escape.
void SetupSheet::closeEvent(QCloseEvent* event) {
  if (dismissing_) {
    QDialog::closeEvent(event);
  } else {
    event->ignore();
  }
}

ContentView::ContentView(AppModel& model, ApplicationShell& shell, ContentViewServices services,
                         QWidget* parent)
    : QWidget(parent), model_(model), shell_(shell), services_(std::move(services)) {
  setObjectName(QString::fromLatin1(kWindowIdentifier));
  setWindowTitle(QStringLiteral("Quillmere"));
  setMinimumSize(kMinimumSize);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  toolbar_ = new QWidget;
  auto* toolbarLayout = new QHBoxLayout(toolbar_);
  toolbarLayout->setContentsMargins(kToolbarPadding, kToolbarPadding, kToolbarPadding, 0);
  toolbarLayout->setSpacing(kToolbarSpacing);
  toolbarLayout->addStretch();
  settings_ = new GraphiteButton(QString::fromLatin1(kSettingsTitle));
  settings_->setSymbol(QStringLiteral("gearshape"));
  settings_->setToolTip(QString::fromLatin1(kSettingsHelp));
  connect(settings_, &QAbstractButton::clicked, this, [this] {
    if (services_.openSettings) services_.openSettings();
  });
  toolbarLayout->addWidget(settings_);
  column->addWidget(toolbar_);

  overview_ = new OverviewView(model_, services_.overview);
  column->addWidget(overview_, 1);

  auto* settingsShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
  connect(settingsShortcut, &QShortcut::activated, this, [this] {
    if (services_.openSettings) services_.openSettings();
  });

  if (services_.availableVersion) {
    // The value passed in is ignored, because redrawToolbar() reads the current one itself.
    versionSubscription_ =
        services_.availableVersion->subscribe([this](const auto&) { redrawToolbar(); });
  }
  redrawToolbar();
}

// Runs while the members are still intact. The sheet is a child, so the QWidget destructor deletes
// it without waiting for the deferred deletion.
ContentView::~ContentView() { removeSheet(); }

void ContentView::redrawToolbar() {
  const bool known = services_.availableVersion && services_.availableVersion->get().has_value();
  // Acts just when the button's presence is wrong. If one known version replaces another, both
  // sides are true and the existing button stays.
  if (known == (update_ != nullptr)) return;
  if (known) {
    update_ = new GraphiteButton(QString::fromLatin1(kUpdateTitle));
    update_->setSymbol(QStringLiteral("arrow.down.circle"));
    update_->setToolTip(QString::fromLatin1(kUpdateHelp));
    connect(update_, &QAbstractButton::clicked, this, [this] {
      shell_.activate();
      if (services_.checkForUpdates) services_.checkForUpdates();
    });
    // Before the settings button.
    auto* row = static_cast<QHBoxLayout*>(toolbar_->layout());
    row->insertWidget(row->indexOf(settings_), update_);
  } else {
    update_->hide();
    // Deferred, because the version may change while this button's own click is still being
    // handled.
    update_->deleteLater();
    update_ = nullptr;
  }
}

void ContentView::presentSetupIfNeeded() {
  if (model_.isSetupComplete()) return;
  ensureRegularPolicy(shell_);
  showingSetup_ = true;
  // Each presentation is a new run of the setup, from its first step.
  removeSheet();
  // The callback leads to finishSetup(), which removes the very sheet that is calling it.
  sheet_ = new SetupSheet(model_, [this] { finishSetup(); }, services_.setup, this);
  // open() returns at once, so the code below runs while the sheet is still up.
  sheet_->open();
  shell_.activate();
}

void ContentView::finishSetup() {
  model_.completeSetup();
  showingSetup_ = false;
  removeSheet();
}

void ContentView::removeSheet() {
  if (!sheet_) return;
  SetupSheet* sheet = sheet_;
  // Cleared before dismiss(), so a nested call to removeSheet() returns at once.
  sheet_ = nullptr;
  sheet->dismiss();
  // Later: the close may come from a button inside the sheet.
  sheet->deleteLater();
}

void ContentView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, such as restoring a minimized window, and must
  // not restart a setup in progress.
  if (!event->spontaneous()) presentSetupIfNeeded();
}

void ContentView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A closed window takes its sheet along; setup stays unfinished.
  if (!event->spontaneous()) {
    showingSetup_ = false;
    removeSheet();
  }
}

void ContentView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Palette::background());
}

}  // namespace qm
