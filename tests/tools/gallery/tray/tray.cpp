// The tray: its window with sessions in every group, the usage cards and an update, and with the
// quit confirmation; the tray icon of every status; and the panels' bottom rows on their own (the
// quit confirmation with and without the monitoring note, the update row while an update is
// known), each on the panel background at the panel width.

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "gallery/gallery.h"
#include "gallery/session_fixture.h"
#include "platform/observable.h"
#include "support/fake_application_shell.h"
#include "support/overview_world.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/palette.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/text_styles.h"
#include "ui/tray/tray_layout.h"
#include "ui/tray/tray_mark.h"
#include "ui/tray/tray_quit_controls.h"
#include "ui/tray/tray_view.h"
#include "ui/tray/tray_window.h"
#include "ui/update/update_available_row.h"

namespace {

using namespace qm;

// A strip of the menu-bar panel, padded as the panel pads its rows.
class PanelStrip final : public QWidget {
 public:
  static constexpr int kPadding = 20;

  PanelStrip() {
    setFixedWidth(tray_layout::kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  }
  explicit PanelStrip(QWidget* content) : PanelStrip() { layout()->addWidget(content); }

  // The version the update row reads; it lives as long as the picture.
  Observable<std::optional<std::string>> version{std::string("2.1.0")};

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::background());
  }
};

QWidget* quitConfirmation(bool monitoring, const char* leadingTitle) {
  auto* controls = new TrayQuitControls(
      new GraphiteButton(QString::fromUtf8(leadingTitle), true), [] {}, monitoring);
  controls->quitButton()->click();
  return new PanelStrip(controls);
}

QWidget* updateRow() {
  auto* strip = new PanelStrip;
  auto* row = new UpdateAvailableRow(&strip->version, [] {});
  strip->layout()->addWidget(row);
  return strip;
}

// The tray window over its own world: setup complete, sessions in every group (one ignored),
// two accounts' usage; with an update known, or with the quit confirmation open.
class TrayWindowPicture final : public QWidget {
 public:
  explicit TrayWindowPicture(bool confirmingQuit) : world_(gallery::responseNow()) {
    world_.deliver(gallery::fixtureSessions(), gallery::codexAccounts(),
                   gallery::claudeAccounts());
    world_.model().completeSetup();
    world_.model().setIgnoredWorkingSessionIDs({"claude:w3"});
    if (!confirmingQuit) version_.set(std::string("2.1.0"));
    view_ = new TrayView(world_.model(), shell_,
                         {.views = world_.viewServices().views,
                          .availableVersion = &version_,
                          .checkForUpdates = [] {},
                          .quit = [] {}},
                         this);
    auto* layout = new QVBoxLayout(this);
    // The tray window's border around the panel.
    const int border = TrayWindow::kBorderWidth;
    layout->setContentsMargins(border, border, border, border);
    // As the tray window: as large as the panel asks, also once its list has found its height.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(view_);
    setAttribute(Qt::WA_DontShowOnScreen);
    show();
    world_.scheduler().runPending();
    // Once in the picture's frame: moving the view there hides it, which closes the confirmation.
    if (confirmingQuit) {
      QTimer::singleShot(0, view_, [view = view_] { view->quitControls()->quitButton()->click(); });
    }
    setAttribute(Qt::WA_DontShowOnScreen, false);
  }
  ~TrayWindowPicture() override { delete view_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::border());
  }

 private:
  test::OverviewWorld world_;
  test::FakeApplicationShell shell_;
  Observable<std::optional<std::string>> version_;
  TrayView* view_;
};

// The tray icon of each status as the tray shows it: on a light and a dark panel where the
// desktop's colour scheme is unknown or light (the dark glyph with its light edge), and on a dark
// panel for a dark scheme (the light glyph); the status below.
QWidget* trayIcons() {
  using Status = ObservedSessionSummary::MenuBarStatus;
  auto* strip = new PanelStrip;
  const std::tuple<QColor, TrayGlyphStyle, const char*> panels[] = {
      {QColor(0xf0, 0xf0, 0xf0), TrayGlyphStyle::darkWithEdge, "light panel"},
      {QColor(0x20, 0x20, 0x20), TrayGlyphStyle::darkWithEdge, "dark panel"},
      {QColor(0x20, 0x20, 0x20), TrayGlyphStyle::light, "dark panel, dark scheme"}};
  for (const auto& [panel, style, title] : panels) {
    auto* line = new QHBoxLayout;
    line->setSpacing(16);
    for (auto [status, name] :
         {std::pair{Status::inactive, "inactive"}, {Status::paused, "paused"},
          {Status::blocked, "blocked"}, {Status::idle, "idle"}, {Status::working, "working"},
          {Status::needsInput, "needsInput"}}) {
      QImage drawn(QSize(kTrayMarkWidth + 8, kTrayMarkHeight + 8) * 2,
                   QImage::Format_ARGB32_Premultiplied);
      drawn.fill(panel);
      {
        QPainter painter(&drawn);
        QImage mark = trayMarkImage(trayBadge(status), style, 2);
        mark.setDevicePixelRatio(1);
        painter.drawImage(QPoint(8, 8), mark);
      }
      drawn.setDevicePixelRatio(2);
      auto* icon = new QLabel;
      icon->setPixmap(QPixmap::fromImage(drawn));
      auto* caption = new PaletteLabel(QString::fromLatin1(name), styleFont(TextStyle::caption),
                                       Palette::secondaryText);
      line->addWidget(gallery::column({icon, caption}, 4));
    }
    line->addStretch();
    auto* box = static_cast<QVBoxLayout*>(strip->layout());
    box->addWidget(new PaletteLabel(QString::fromLatin1(title), styleFont(TextStyle::caption),
                                    Palette::secondaryText));
    box->addLayout(line);
  }
  return strip;
}

std::vector<gallery::Control> trayControls(gallery::Context&) {
  return {
      {"menu-bar-window", [] { return new TrayWindowPicture(false); }},
      {"menu-bar-window-quit-confirmation", [] { return new TrayWindowPicture(true); }},
      {"menu-bar-tray-icons", trayIcons},
      {"menu-bar-quit-row",
       [] {
         return new PanelStrip(new TrayQuitControls(
             new GraphiteButton(QStringLiteral("Open overview"), true), [] {}, true));
       }},
      {"menu-bar-quit-confirmation", [] { return quitConfirmation(true, "Open overview"); }},
      {"menu-bar-setup-quit-confirmation", [] { return quitConfirmation(false, "Finish Setup"); }},
      {"menu-bar-update-row", updateRow},
  };
}

const gallery::Registration registration("menu-bar", trayControls);

}  // namespace
