#include "ui/main_window/content_view.h"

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
#include "ui/controls/graphite_button.h"
#include "ui/controls/graphite_divider.h"
#include "ui/controls/palette.h"
#include "ui/controls/window_placement.h"
#include "ui/main_window/application_shell.h"
#include "ui/tray/tray_quit_controls.h"

namespace qm {

namespace {

// The quit row's padding, as in the tray window.
constexpr int kQuitPadding = 20;

// The quit controls under a divider, padded as in the tray window.
QWidget* quitBar(TrayQuitControls* controls) {
  auto* bar = new QWidget;
  auto* column = new QVBoxLayout(bar);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new GraphiteDivider);
  auto* padded = new QVBoxLayout;
  padded->setContentsMargins(kQuitPadding, kQuitPadding, kQuitPadding, kQuitPadding);
  padded->addWidget(controls);
  column->addLayout(padded);
  return bar;
}

}  // namespace

SetupSheet::SetupSheet(AppModel& model, std::function<void()> onClose,
                       OnboardingServices services, QWidget* parent, std::function<void()> quit)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Quillmere Setup"));
  setWindowModality(Qt::WindowModal);
  onboarding_ = new OnboardingView(model, std::move(onClose), std::move(services), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(onboarding_);
  if (quit) {
    quit_ = new TrayQuitControls(nullptr, std::move(quit), /*monitoringEnabled=*/false);
    // The setup's own primary button stays above the confirmation.
    quit_->setCancelProminent(false);
    layout->addWidget(quitBar(quit_));
  }
  // As large as the setup and the quit row ask, also while the confirmation is shown.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // The main window coming forward brings the sheet with it.
  if (parent) parent->installEventFilter(this);
}

void SetupSheet::centreOnParent() {
  if (QWidget* main = parentWidget()) centreOverWindow(*this, *main);
}

void SetupSheet::showEvent(QShowEvent* event) {
  centreOnParent();
  QDialog::showEvent(event);
}

bool SetupSheet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && isVisible() && !dismissing_ &&
      event->type() == QEvent::WindowActivate) {
    // The main window was brought forward (a second launch, a click on its task bar entry):
    // the sheet it waits on comes with it, above it. The keyboard passes to the sheet as to
    // every window-modal dialog (passFocusToWindowModalDialogs).
    raise();
  }
  return QDialog::eventFilter(watched, event);
}

void SetupSheet::dismiss() {
  dismissing_ = true;
  hide();
}

void SetupSheet::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Palette::background());
}

void SetupSheet::reject() {
  // Escape does not end the setup; only its "Done" does.
  if (dismissing_) QDialog::reject();
}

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

  if (services_.quit) {
    quit_ = new TrayQuitControls(nullptr, services_.quit, /*monitoringEnabled=*/true);
    column->addWidget(quitBar(quit_));
  }

  auto* settingsShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
  connect(settingsShortcut, &QShortcut::activated, this, [this] {
    if (services_.openSettings) services_.openSettings();
  });

  if (services_.availableVersion) {
    versionSubscription_ =
        services_.availableVersion->subscribe([this](const auto&) { redrawToolbar(); });
  }
  redrawToolbar();
}

ContentView::~ContentView() { removeSheet(); }

void ContentView::redrawToolbar() {
  const bool known = services_.availableVersion && services_.availableVersion->get().has_value();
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
  sheet_ = new SetupSheet(model_, [this] { finishSetup(); }, services_.setup, this, services_.quit);
  showSheetWhenPlaced();
  shell_.activate();
}

void ContentView::showSheetWhenPlaced() {
  // A sheet shown before the window manager has placed its window would be placed and stacked
  // by the manager as a window of its own. The first wait to end opens the sheet of the time.
  sheetWaitsForWindow_ = true;
  whenPlaced(*this, *this, [this] {
    if (!sheetWaitsForWindow_) return;
    sheetWaitsForWindow_ = false;
    if (sheet_) sheet_->open();
  });
}

bool ContentView::askToQuit() {
  TrayQuitControls* controls = quit_;
  // A sheet still waiting for its window asks too: it opens window-modal over the window's own
  // controls, which could then not be answered.
  if (sheet_ && sheet_->quitControls()) {
    controls = sheet_->quitControls();
    sheet_->raise();
    sheet_->activateWindow();
  }
  if (!controls) return false;
  controls->askForConfirmation();
  return true;
}

void ContentView::finishSetup() {
  model_.completeSetup();
  showingSetup_ = false;
  removeSheet();
}

void ContentView::removeSheet() {
  sheetWaitsForWindow_ = false;
  if (!sheet_) return;
  SetupSheet* sheet = sheet_;
  sheet_ = nullptr;
  sheet->dismiss();
  // Later: the close may come from a button inside the sheet.
  sheet->deleteLater();
}

void ContentView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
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
