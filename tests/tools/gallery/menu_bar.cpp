// The menu-bar panels' bottom rows: the quit confirmation with and without the monitoring note,
// and the update row while an update is known, each on the panel background at the panel width.

#include <QPainter>
#include <QVBoxLayout>

#include <optional>
#include <string>
#include <vector>

#include "gallery/gallery.h"
#include "platform/observable.h"
#include "ui/graphite_button.h"
#include "ui/menu_bar_layout.h"
#include "ui/menu_bar_quit_controls.h"
#include "ui/palette.h"
#include "ui/update_available_row.h"

namespace {

using namespace qm;

// A strip of the menu-bar panel, padded as the panel pads its rows.
class PanelStrip final : public QWidget {
 public:
  static constexpr int kPadding = 20;

  PanelStrip() {
    setFixedWidth(menu_bar::kWidth);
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
  auto* controls = new MenuBarQuitControls(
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

std::vector<gallery::Control> menuBarControls(gallery::Context&) {
  return {
      {"menu-bar-quit-row",
       [] {
         return new PanelStrip(new MenuBarQuitControls(
             new GraphiteButton(QStringLiteral("Open overview"), true), [] {}, true));
       }},
      {"menu-bar-quit-confirmation", [] { return quitConfirmation(true, "Open overview"); }},
      {"menu-bar-setup-quit-confirmation",
       [] { return quitConfirmation(false, "Finish Setup"); }},
      {"menu-bar-update-row", updateRow},
  };
}

const gallery::Registration registration("menu-bar", menuBarControls);

}  // namespace
