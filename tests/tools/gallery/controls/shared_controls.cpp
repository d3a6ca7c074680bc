// The shared controls every window draws with.

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "gallery/gallery.h"
#include "ui/appearance/appearance_state.h"
#include "ui/blocking/blocking_checkbox.h"
#include "ui/browsers/browser_setup_status_row.h"
#include "ui/browsers/privacy_notice.h"
#include "ui/controls/brand_icon.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/graphite_divider.h"
#include "ui/controls/overlay_scroll_view.h"
#include "ui/controls/palette.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/provider_app_icon.h"
#include "ui/controls/section_caption.h"
#include "ui/controls/status_badge.h"
#include "ui/controls/symbols.h"
#include "ui/controls/text_styles.h"
#include "ui/overview/session_group_expansion_button.h"
#include "ui/overview/session_row_metadata.h"
#include "ui/settings/settings_blocking_columns.h"
#include "ui/tray/tray_mark.h"

namespace {

using namespace qm;

using gallery::column;
using gallery::Control;
using gallery::row;

// The symbols, each tinted in the primary text colour under its name.
class SymbolSheet final : public QWidget {
 public:
  // Four cells to a row, with the row count rounded up so that a partly filled last row still
  // fits. Nine symbols give (9 + 3) / 4 = 3 rows, a sheet of 384 by 288.
  SymbolSheet() {
    int count = static_cast<int>(symbolDefinitions().size());
    setFixedSize(4 * kCell, (count + 3) / 4 * kCell);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(systemFont(9));
    int index = 0;
    for (const auto& symbol : symbolDefinitions()) {
      // Fills row by row: index 5 lands in column 1 of row 1, with its corner at (96, 96).
      QRectF cell((index % 4) * kCell, (index / 4) * kCell, kCell, kCell);
      // The 24-pixel symbol box is centred across the cell and spans 8 to 32 from its top, which
      // leaves a gap of 6 before the name starts at 38.
      drawSymbol(painter, QRectF(cell.center().x() - 12, cell.top() + 8, 24, 24),
                 symbol.name, QFont::Normal, QBrush(Palette::primaryText()));
      painter.setPen(Palette::secondaryText());
      // The name is converted with its explicit size, so it need not be null-terminated.
      painter.drawText(cell.adjusted(2, 38, -2, 0), Qt::AlignHCenter | Qt::AlignTop,
                       QString::fromUtf8(symbol.name.data(), static_cast<int>(symbol.name.size())));
      ++index;
    }
  }

 private:
  static constexpr int kCell = 96;
};

// The four menu-bar images, drawn at 2× and shown twice their size, as a panel would tint them.
class MarkSheet final : public QWidget {
 public:
  // One 64-pixel slot for each badge in paintEvent's list. A further badge there would be drawn
  // outside the widget unless this width grows too.
  MarkSheet() { setFixedSize(4 * 64, 40); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    int index = 0;
    for (TrayBadge badge :
         {TrayBadge::check, TrayBadge::pause, TrayBadge::cross, TrayBadge::alert}) {
      QImage tinted = trayMaskImage(badge, 2);
      // With a ratio of 1, each pixel of the double-resolution image takes a whole logical pixel,
      // which is what doubles its shown size.
      tinted.setDevicePixelRatio(1);
      QPainter tint(&tinted);
      // SourceIn keeps the alpha already in the image and replaces only the colour. Transparent
      // pixels stay transparent and soft edges stay soft, so the fill colours the mark and not its
      // whole rectangle.
      tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
      tint.fillRect(tinted.rect(), Palette::primaryText());
      // Finishes painting on the image before the outer painter reads it.
      tint.end();
      // The images start at x = 8, 72, 136 and 200, each 8 pixels into its slot.
      painter.drawImage(QPointF(index * 64 + 8, 4), tinted);
      ++index;
    }
  }
};

// The factories run after this function has returned. Those that need the scheduler or clock refer
// to the context's own objects, so the context must outlive the controls.
std::vector<Control> sharedControls(gallery::Context& context) {
  Scheduler& scheduler = context.scheduler;
  const Clock& clock = context.clock;
  return {
      {"graphite-button",
       [] {
         auto* disabled = new GraphiteButton(QStringLiteral("Disabled"), true);
         disabled->setEnabled(false);
         auto* pressed = new GraphiteButton(QStringLiteral("Pressed"));
         // Sets the pressed look directly, as no mouse holds the button down while a picture is
         // made.
         pressed->setDown(true);
         auto* symbol = new GraphiteButton(QStringLiteral("Pair Device"));
         symbol->setSymbol(QStringLiteral("plus"));
         return column({row({new GraphiteButton(QStringLiteral("Cancel")),
                             new GraphiteButton(QStringLiteral("Ignore This Task"), true)}),
                        row({disabled, pressed, symbol})});
       }},
      {"graphite-divider",
       [] {
         auto* box = column({new PaletteLabel(QStringLiteral("Above"), styleFont(TextStyle::body),
                                              Palette::primaryText),
                             new GraphiteDivider,
                             new PaletteLabel(QStringLiteral("Below"), styleFont(TextStyle::body),
                                              Palette::primaryText)});
         box->setFixedWidth(240);
         return box;
       }},
      {"section-caption", [] { return new SectionCaption(QStringLiteral("Usage limits")); }},
      {"brand-icon", [] { return row({new BrandIcon(16), new BrandIcon(32), new BrandIcon(64)}); }},
      {"provider-app-icon",
       [] {
         // A plain coloured square stands for an icon supplied by the caller. The last two entries
         // share name and size, so they differ only in whether an icon is passed.
         QPixmap sample(64, 64);
         sample.fill(QColor(0xD9, 0x77, 0x57));
         return row({new ProviderAppIcon(QStringLiteral("Codex CLI"), 26),
                     new ProviderAppIcon(QStringLiteral("Claude"), 32),
                     new ProviderAppIcon(QStringLiteral("Claude"), 32, QIcon(sample))});
       }},
      {"status-badge",
       [] {
         // One badge for each status listed, then one that is given a text of its own besides its
         // status.
         return column({new StatusBadge(SessionStatus::working),
                        new StatusBadge(SessionStatus::needsAttention),
                        new StatusBadge(SessionStatus::completed),
                        new StatusBadge(SessionStatus::idle),
                        new StatusBadge(SessionStatus::unknown),
                        new StatusBadge(SessionStatus::working, QStringLiteral("Ignored"))},
                       6);
       }},
      {"session-group-expansion-button",
       [] {
         return row({new SessionGroupExpansionButton(SessionGroup::recentlyWorking, false),
                     new SessionGroupExpansionButton(SessionGroup::inactive, true)});
       }},
      {"blocking-checkbox",
       [] {
         // The callbacks are empty, so clicking a box changes nothing outside it. The remaining
         // time in the third title is fixed text and does not count down.
         auto* box = column({new BlockingCheckbox(QStringLiteral("Block Websites"), false,
                                                  QStringLiteral("Enable blocking"), [] {}),
                             new BlockingCheckbox(QStringLiteral("Block Apps"), true,
                                                  QStringLiteral("Choose a pause duration"), [] {}),
                             new BlockingCheckbox(QStringLiteral("Apps paused · 4:05"), false,
                                                  QStringLiteral("Resume app blocking now"),
                                                  [] {})},
                            8);
         box->setFixedWidth(300);
         return box;
       }},
      {"overlay-scroll-view",
       [&scheduler] {
         auto* list = new QWidget;
         auto* layout = new QVBoxLayout(list);
         layout->setContentsMargins(12, 12, 12, 12);
         for (int i = 1; i <= 30; ++i) {
           layout->addWidget(new PaletteLabel(QStringLiteral("Row %1 uses the full width").arg(i),
                                              styleFont(TextStyle::body), Palette::primaryText));
         }
         auto* view = new OverlayScrollView(Qt::Vertical, list, nullptr, &scheduler);
         // The 30 rows must stay taller than this height. The scroll bar limits setValue to its
         // range, so the scroll to 120 would be cut short or do nothing if the content nearly
         // fitted. The scroll waits for the event loop because that range is not known before
         // layout, and it is dropped if the view is deleted first.
         view->setFixedSize(260, 160);
         // Scrolled once it is laid out, which shows its bar.
         QTimer::singleShot(0, view, [view] { view->verticalScrollBar()->setValue(120); });
         return view;
       }},
      {"menu-bar-mark", [] { return new MarkSheet; }},
      {"session-row-metadata",
       [] {
         // A fixed moment rather than the current time, so the row gets the same input on every
         // run.
         Date activity = Date::fromSecondsSince1970(1772700000);
         auto* regular = new SessionRowMetadata(
             "Codex CLI", std::string("quillmere"), activity,
             std::string("dev@example.com · Personal"), SessionOrigin::cli, false);
         // The compact row leaves out the activity and the account, and its long folder name has
         // to cope with the 240 pixels set below.
         auto* compact = new SessionRowMetadata(
             "Claude Code", std::string("a-project-with-a-rather-long-folder-name"), std::nullopt,
             std::nullopt, SessionOrigin::desktop, true);
         auto* box = column({regular, new GraphiteDivider, compact});
         box->setFixedWidth(240);
         return box;
       }},
      {"settings-blocking-columns",
       [] {
         // Used only while this factory runs, so nothing keeps a reference to it.
         auto checkbox = [](const char* title) {
           return new BlockingCheckbox(QString::fromUtf8(title), true,
                                       QStringLiteral("Choose a pause duration"), [] {});
         };
         auto* box = column({new SettingsBlockingColumns(
                                 false, {checkbox("Block Websites"), checkbox("Block Apps")}),
                             new SettingsBlockingColumns(true, {checkbox("Block Websites")})});
         box->setFixedWidth(420);
         return box;
       }},
      {"browser-setup-status-row",
       [&scheduler, &clock] {
         using Status = BrowserSetupStatusRow::Status;
         // Built apart from the others because reduced motion is set by a call after construction.
         // The rows take the address of the context's clock and scheduler, so under a manual clock
         // their timing follows that clock.
         auto* reduced = new BrowserSetupStatusRow(QStringLiteral("Checking (reduced motion)"),
                                                   Status::current, nullptr, &clock, &scheduler);
         reduced->setReduceMotion(true);
         return column({new BrowserSetupStatusRow(QStringLiteral("Enable the extension"),
                                                  Status::pending, nullptr, &clock, &scheduler),
                        new BrowserSetupStatusRow(QStringLiteral("Check the connection"),
                                                  Status::current, nullptr, &clock, &scheduler),
                        reduced,
                        new BrowserSetupStatusRow(QStringLiteral("Connected"), Status::complete,
                                                  nullptr, &clock, &scheduler)},
                       8);
       }},
      {"privacy-notice",
       [] {
         auto* notice = new PrivacyNotice;
         notice->setFixedWidth(360);
         return notice;
       }},
      {"symbols", [] { return new SymbolSheet; }},
  };
}

// The same variable name is used in other areas' files; the unnamed namespace keeps them from
// clashing when linked.
const gallery::Registration registration("shared", sharedControls);

}  // namespace
