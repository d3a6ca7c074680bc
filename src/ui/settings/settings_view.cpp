/*
 * Draws the Settings window: a sidebar of rows, a detail pane with one page in a card, and the
 * object that opens and reuses the window. They share one selection: row clicks, arrow keys and
 * `SettingsWindow::open` only set it, and its subscribers react, the sidebar by marking and
 * focusing the row, the view by building the page anew and replacing the card. Closing the window
 * deletes the view, but the selection belongs to `SettingsWindow` and remains for the next
 * opening.
 */
#include "ui/settings/settings_view.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

#include "platform/bundle_info.h"
#include "platform/qt_scheduler.h"
#include "platform/workspace.h"
#include "policy/app_model.h"
#include "ui/blocking/blocking_control.h"
#include "ui/browsers/browser_path_texts.h"
#include "ui/browsers/browser_settings_heading.h"
#include "ui/browsers/privacy_notice.h"
#include "ui/browsers/safari_settings_section.h"
#include "ui/companion/companion_pairing_view.h"
#include "ui/companion/companion_test_sheet.h"
#include "ui/companion/mobile_blocking_control.h"
#include "ui/companion/rename_companion_device_sheet.h"
#include "ui/controls/brand_icon.h"
#include "ui/controls/graphite_divider.h"
#include "ui/controls/keyboard_activation.h"
#include "ui/controls/overlay_scroll_view.h"
#include "ui/controls/palette.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/symbol_text.h"
#include "ui/controls/symbols.h"
#include "ui/controls/text_styles.h"
#include "ui/controls/view_building.h"
#include "ui/controls/window_placement.h"
#include "ui/settings/app_blocking_settings_section.h"
#include "ui/settings/companion_devices_settings.h"
#include "ui/settings/notification_settings_section.h"

namespace qm {

namespace {

// Both `sizeHint` and `paintEvent` take the font from here; if they differed, the bolder selected
// title could be elided in a row measured for the normal weight.
QFont rowFont(bool selected) {
  return styleFont(TextStyle::body, selected ? QFont::DemiBold : QFont::Normal);
}

}  // namespace

// ---- SettingsSidebarRow

std::optional<QColor> SettingsSidebarRow::tileColor(bool selected, bool hovered) {
  // The selection wins over the pointer: a selected row keeps its colour while hovered. No value
  // means that no tile is painted.
  if (selected) return withOpacity(Palette::link(), kSelectedOpacity);
  if (hovered) return withOpacity(Palette::border(), kHoverOpacity);
  return std::nullopt;
}

SettingsSidebarRow::SettingsSidebarRow(SettingsSection section, QWidget* parent)
    : QAbstractButton(parent), section_(section) {
  installAccessibilityInterfaces();
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  activateWithReturn(this);
}

void SettingsSidebarRow::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  // The selected title is bolder and so may be wider, which changes the size hint as well as the
  // look.
  updateGeometry();
  update();
}

QString SettingsSidebarRow::title() const { return qText(settingsSectionTitle(section_)); }

QSize SettingsSidebarRow::sizeHint() const {
  const QFontMetricsF metrics(rowFont(selected_));
  const qreal content = std::max(metrics.height(), symbolSize(rowFont(selected_)));
  // Counts the fixed symbol column, not the symbol's real width, just as `paintEvent` places the
  // title; so the titles of all rows start at the same x.
  const qreal width = kSymbolWidth + kSpacing + metrics.horizontalAdvance(title());
  return ceiledSize(QSizeF(width + 2 * kPadding, content + 2 * kPadding));
}

void SettingsSidebarRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF tile = QRectF(rect());
  if (auto fill = tileColor(selected_, hovered_)) {
    QPainterPath path;
    path.addRoundedRect(tile, kCornerRadius, kCornerRadius);
    painter.fillPath(path, *fill);
  }
  const QFont font = rowFont(selected_);
  const QFontMetricsF metrics(font);
  const qreal side = symbolSize(font);
  drawSymbol(painter, QRectF(kPadding, (height() - side) / 2, side, side),
             settingsSectionSymbol(section_), font.weight(), QBrush(selected_ ? Palette::link() : Palette::secondaryText()));
  painter.setFont(font);
  painter.setPen(Palette::primaryText());
  const qreal textX = kPadding + kSymbolWidth + kSpacing;
  // `drawText` at a point takes the baseline, not the top. With a row 32 px high, a font height of
  // 20 and an ascent of 16, the text's top is at 6 and the baseline at 22.
  const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
  painter.drawText(QPointF(textX, baseline),
                   metrics.elidedText(title(), Qt::ElideRight, width() - textX - kPadding));
  if (hasFocus()) {
    painter.setPen(QPen(Palette::accent(), 2));
    // A 2 px pen reaches 1 px to each side of its path, so the inset of 1 keeps the whole ring
    // inside the widget, and the radius shrinks by the same 1 to stay parallel to the tile's
    // corner.
    painter.drawRoundedRect(tile.adjusted(1, 1, -1, -1), kCornerRadius - 1, kCornerRadius - 1);
  }
}

void SettingsSidebarRow::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  hovered_ = true;
  update();
}

void SettingsSidebarRow::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  hovered_ = false;
  update();
}

// ---- SettingsSidebar

SettingsSection SettingsSidebar::neighbour(SettingsSection section, int step) {
  // The arithmetic is signed, so a step up from the first section gives -1 and is clamped to 0
  // instead of wrapping. With six sections `last` is 5: `apps` (4) plus 1 gives `devices` (5), and
  // `devices` plus 1 gives 6, clamped back to 5.
  const auto* at = std::find(kAllSettingsSections.begin(), kAllSettingsSections.end(), section);
  const auto index = std::distance(kAllSettingsSections.begin(), at) + step;
  const auto last = static_cast<std::ptrdiff_t>(kAllSettingsSections.size()) - 1;
  return kAllSettingsSections[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(index, 0, last))];
}

SettingsSidebar::SettingsSidebar(SettingsSelection& selection, QWidget* parent)
    : QWidget(parent), selection_(selection) {
  setFixedWidth(kWidth);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kHorizontalPadding, kVerticalPadding, kHorizontalPadding,
                             kVerticalPadding);
  layout->setSpacing(kSpacing);

  auto* header = new QWidget;
  auto* headerLayout = new QHBoxLayout(header);
  headerLayout->setContentsMargins(kHorizontalPadding, 0, kHorizontalPadding, 0);
  headerLayout->setSpacing(kHeaderSpacing);
  headerLayout->addWidget(new BrandIcon(kBrandSize), 0, Qt::AlignVCenter);
  headerLayout->addWidget(new PaletteLabel(QStringLiteral("Settings"),
                                           styleFont(TextStyle::headline), Palette::primaryText),
                          0, Qt::AlignVCenter);
  headerLayout->addStretch();
  layout->addWidget(header);

  auto* list = new QWidget;
  auto* listLayout = new QVBoxLayout(list);
  listLayout->setContentsMargins(0, 0, 0, 0);
  listLayout->setSpacing(kRowSpacing);
  for (SettingsSection section : kAllSettingsSections) {
    auto* row = new SettingsSidebarRow(section);
    // Keys go to the focused row, not to the sidebar, so the sidebar has to filter the events of
    // each row to handle the arrows.
    row->installEventFilter(this);
    // Only sets the selection; the marking, the focus and the page follow from the subscriptions,
    // the same way as for a change made elsewhere.
    connect(row, &QAbstractButton::clicked, this, [this, section] { selection_.set(section); });
    listLayout->addWidget(row);
    rows_.push_back(row);
  }
  layout->addWidget(list);
  layout->addStretch();

  subscription_ = selection_.subscribe([this](const SettingsSection&) {
    showSelection();
    focusSelection();
  });
  // Marks the first selection without moving the focus, which `SettingsView::showEvent` does once
  // the view appears.
  showSelection();
}

SettingsSidebarRow* SettingsSidebar::row(SettingsSection section) const {
  for (SettingsSidebarRow* row : rows_) {
    if (row->section() == section) return row;
  }
  return nullptr;
}

void SettingsSidebar::focusSelection() {
  if (SettingsSidebarRow* selected = row(selection_.get())) selected->setFocus(Qt::OtherFocusReason);
}

void SettingsSidebar::showSelection() {
  for (SettingsSidebarRow* row : rows_) row->setSelected(row->section() == selection_.get());
}

void SettingsSidebar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Palette::surface());
}

bool SettingsSidebar::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      selection_.set(neighbour(selection_.get(), key == Qt::Key_Up ? -1 : 1));
      // At either end the selection stays; the focus still returns to it.
      focusSelection();
      // Consumes the key, since `QAbstractButton` has its own handling of the arrow keys that
      // would move the focus once more.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- SettingsCard

SettingsCard::SettingsCard(QWidget* content, QWidget* parent) : QWidget(parent), content_(content) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  // Adding the page to the layout makes it a child of the card, so it is deleted with the card
  // when `showSection` replaces that.
  layout->addWidget(content_);
}

void SettingsCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
  painter.fillPath(path, Palette::surface());
}

// ---- SettingsView

SettingsView::SettingsView(AppModel& model, SettingsSelection& selection,
                           SettingsViewServices services, QWidget* parent)
    : QWidget(parent),
      model_(model),
      selection_(selection),
      services_(std::move(services)),
      shown_(selection.get()) {
  // Must come before `makePage` and the scroll view, which are given this pointer. It is written
  // into the view's own copy of the services, so a view without a scheduler makes one for itself
  // and keeps it in `ownScheduler_`.
  if (!services_.scheduler) {
    ownScheduler_ = std::make_unique<QtScheduler>();
    services_.scheduler = ownScheduler_.get();
  }
  setFixedSize(kSize);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  sidebar_ = new SettingsSidebar(selection_);
  layout->addWidget(sidebar_);
  layout->addSpacing(1);  // the divider line, drawn by `paintEvent`

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(kDetailPadding, kDetailPadding, kDetailPadding, kDetailPadding);
  column->setSpacing(kDetailSpacing);
  title_ = new PaletteLabel(QString(), systemFont(kTitlePixelSize, QFont::Medium),
                            Palette::primaryText);
  column->addWidget(title_);
  card_ = new SettingsCard(makePage(shown_));
  column->addWidget(card_);
  column->addStretch();
  title_->setText(qText(settingsSectionTitle(shown_)));
  detail_ = new OverlayScrollView(Qt::Vertical, content, nullptr, services_.scheduler);
  layout->addWidget(detail_, 1);

  // Subscribed after the title, card and scroll view exist, because `showSection` uses all three
  // unchecked.
  subscription_ = selection_.subscribe([this](const SettingsSection& section) {
    showSection(section);
  });
}

// Ends the subscription before the members and the child widgets are destroyed, so a change of
// selection during the teardown cannot build a page in a half-destroyed view.
SettingsView::~SettingsView() { subscription_.reset(); }

QWidget* SettingsView::page() const { return card_->content(); }

void SettingsView::showSection(SettingsSection section) {
  shown_ = section;
  title_->setText(qText(settingsSectionTitle(section)));
  auto* card = new SettingsCard(makePage(section));
  QWidget* old = card_;
  // `replaceWidget` hands back the layout item that held the old card, and the caller owns it. The
  // `delete` frees that item only; the old card itself lives on until `deleteLater` takes effect.
  delete old->parentWidget()->layout()->replaceWidget(old, card);
  card_ = card;
  // Hidden at once, so the old page's timers stop; deleted later, since the click that chose
  // the new page may have come from inside it.
  old->hide();
  old->deleteLater();
  // The scroll view is kept across pages, so without this a new page would open at the offset the
  // last one was left at.
  detail_->scrollQuietly(Qt::Vertical, 0);
}

// Returns a new page without a parent, which the card then takes over. The result is never null:
// where the service a page depends on is absent, the case breaks out to the empty widget at the
// end.
QWidget* SettingsView::makePage(SettingsSection section) {
  switch (section) {
    case SettingsSection::general: {
      GeneralSettingsOptions options;
      options.appearance = services_.appearance;
      options.loginItems = services_.loginItems;
      options.websiteAddress = services_.websiteAddress;
      options.workspace = services_.workspace;
      if (services_.companion) {
        options.mobileBlockingControl = new MobileBlockingControl(
            *services_.companion, model_.clock(), model_.mainScheduler());
      }
      return new GeneralSettingsSection(model_, options);
    }
    case SettingsSection::notifications:
      if (!services_.notifications) break;
      return new NotificationSettingsSection(*services_.notifications,
                                             NotificationSettingsSection::Options::settings());
    case SettingsSection::devices:
      if (!services_.companion) break;
      return new CompanionDevicesSettings(*services_.companion, model_.clock(),
                                          model_.mainScheduler());
    case SettingsSection::browsers: return makeBrowsersPage();
    case SettingsSection::websites: return makeWebsitesPage();
    case SettingsSection::apps:
      return new AppBlockingSettingsSection(
          model_, new SettingsBlockingControls(model_, BlockingChannel::apps), nullptr,
          services_.appCatalog);
  }
  return new QWidget;
}

// The page has four forms: a plain text if neither browser path is offered; the Chrome section
// with a privacy notice; the Chrome section, a divider and the Safari part under its own heading;
// or the Safari section alone, without that heading.
QWidget* SettingsView::makeBrowsersPage() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kBrowsersSpacing);
  // The same channel as on the Websites page, so both pages' controls act on the same blocking.
  column->addWidget(new SettingsBlockingControls(model_, BlockingChannel::websites));
  column->addWidget(new GraphiteDivider);

  const std::optional<std::string> extensionID = BundleInfo::validChromeExtensionID();
  const bool safari = SafariSettingsSection::isOffered(services_.readiness, services_.safari);
  if (!extensionID && !safari) {
    column->addWidget(wrappingLabel(qText(kNoBrowserExtensionText), TextStyle::callout,
                                    Palette::secondaryText));
    return page;
  }
  if (extensionID) {
    auto* chrome =
        new ChromeSettingsSection(*extensionID, model_.chromeConnected(), false, services_.chrome);
    // With `chrome` as the context object, Qt drops the connection when the page is deleted. The
    // model outlives the page, and the lambda would otherwise use a dangling `chrome`.
    connect(&model_, &AppModel::chromeConnectedChanged, chrome,
            [this, chrome] { chrome->setConnected(model_.chromeConnected()); });
    column->addWidget(chrome);
    if (safari) {
      column->addWidget(new GraphiteDivider);
      const Workspace& workspace =
          services_.workspace ? *services_.workspace : Workspace::system();
      column->addWidget(new BrowserSettingsHeading(QStringLiteral("Safari"), "com.apple.Safari",
                                                   QStringLiteral("safari"), workspace));
    } else {
      // The Safari section carries the privacy notice where it shows; here the notice follows
      // whether the extension can be set up, that is whether the browser is installed.
      auto* privacy = new PrivacyNotice;
      // Hidden explicitly, so that it does not appear together with its parent; from then on each
      // `browserFoundChanged` decides.
      privacy->setVisible(false);
      connect(chrome, &ChromeSettingsSection::browserFoundChanged, privacy,
              &QWidget::setVisible);
      column->addWidget(privacy);
    }
  }
  if (safari) {
    column->addWidget(
        new SafariSettingsSection(model_, *services_.readiness, services_.scheduler));
  }
  return page;
}

QWidget* SettingsView::makeWebsitesPage() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kWebsitesSpacing);
  column->addWidget(new SettingsBlockingControls(model_, BlockingChannel::websites));
  // The page is built anew whenever its section is chosen, while `websiteField_` is a member of
  // the view and stays across those changes.
  column->addWidget(new WebsiteRulesEditor(model_, websiteField_, services_.websiteIcons));
  return page;
}

void SettingsView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Palette::background());
  // Fills the 1 px column that the constructor's `addSpacing(1)` leaves free right of the sidebar;
  // without that gap the detail pane would cover the line.
  painter.fillRect(QRect(sidebar_->width(), 0, 1, height()), Palette::border());
}

void SettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous show, such as a return from the minimised state, leaves the focus where the user
  // had it.
  if (!event->spontaneous()) sidebar_->focusSelection();
}

// ---- SettingsWindow

SettingsWindow::SettingsWindow(AppModel& model, SettingsViewServices services, QObject* parent)
    : QObject(parent), model_(model), services_(std::move(services)) {}

// The view has no parent, so it is deleted here, and before the members, as it holds a reference
// to `selection_`. After a close `view_` is null, and deleting null does nothing.
SettingsWindow::~SettingsWindow() { delete view_.data(); }

void SettingsWindow::open(SettingsSection section) {
  // Set before opening: a new view then starts on this page directly, while a view already open
  // switches through its subscription.
  selection_.set(section);
  open();
}

void SettingsWindow::open() {
  // Null at first and again after each close, because `WA_DeleteOnClose` deletes the view. An open
  // window skips this block, so it keeps its page and the place the user moved it to.
  if (!view_) {
    view_ = new SettingsView(model_, selection_, services_);
    view_->setAttribute(Qt::WA_DeleteOnClose);
    view_->setWindowTitle(qText(kWindowTitle));
    for (const QKeySequence& key :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
      // The view owns the shortcuts, so they go with it and are made again for the next one.
      auto* shortcut = new QShortcut(key, view_);
      connect(shortcut, &QShortcut::activated, view_, &QWidget::close);
    }
    centreInAvailableArea(*view_);
  }
  // `show` alone would leave a minimised window minimised. Only that bit is cleared, so a
  // maximised state survives.
  view_->setWindowState(view_->windowState() & ~Qt::WindowMinimized);
  view_->show();
  view_->raise();
  view_->activateWindow();
}

}  // namespace qm
