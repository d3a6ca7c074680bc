#include "ui/shield/app_blocking_overlay.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRadialGradient>
#include <QScrollBar>
#include <QTextLayout>
#include <QCoreApplication>
#include <QTimer>
#include <QVBoxLayout>

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/user_locale.h"
#include "platform/installed_application.h"
#include "platform/workspace.h"
#include "ui/controls/accessibility.h"
#include "ui/controls/brand_icon.h"
#include "ui/controls/graphite_divider.h"
#include "ui/controls/overlay_scroll_view.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/provider_app_icon.h"
#include "ui/overview/session_row_metadata.h"
#include "ui/controls/status_badge.h"
#include "ui/controls/symbol_text.h"
#include "ui/controls/symbols.h"
#include "ui/controls/text_styles.h"

namespace qm {

namespace {

constexpr int kTitleBarHeight = 56;
constexpr qreal kWindowedCornerRadius = kShieldCornerRadius;
// The background's glow: an ellipse centred on the top edge whose radii are this share of the
// overlay's width and height.
constexpr qreal kGlowRadius = 0.65;

QString fromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QFont trackedFont(int pixelSize, QFont::Weight weight, bool monospaced, qreal tracking) {
  QFont font = systemFont(pixelSize, weight, monospaced);
  font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
  return font;
}

// Calls `work` on the next turn of the event loop. The view that was pressed may be gone by
// then; the work holds what it needs itself (the app blocker weakly).
void later(std::function<void()> work) {
  if (!work) return;
  QTimer::singleShot(0, QCoreApplication::instance(), std::move(work));
}

// Wrapped text in a palette colour with extra space between its lines, at most `maximumWidth`
// wide and leading aligned within the width it is given.
class ShieldParagraph final : public QWidget {
 public:
  ShieldParagraph(const QString& text, const QFont& font, DynamicColor color, qreal lineSpacing,
                  int maximumWidth, QWidget* parent = nullptr)
      : QWidget(parent),
        text_(text),
        color_(color),
        lineSpacing_(lineSpacing),
        maximumWidth_(maximumWidth) {
    setFont(font);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
    setAccessibleElement(this, QAccessible::StaticText);
  }

  const QString& text() const { return text_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    return static_cast<int>(std::ceil(lay(usableWidth(width), nullptr)));
  }
  QSize sizeHint() const override {
    const int natural = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text_)));
    const int width = std::min(natural + 1, maximumWidth_);
    return QSize(width, heightForWidth(width));
  }
  QSize minimumSizeHint() const override { return QSize(0, heightForWidth(maximumWidth_)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(color_());
    QTextLayout layout(text_, font());
    lay(usableWidth(width()), &layout);
    layout.draw(&painter, QPointF(0, 0));
  }

 private:
  qreal usableWidth(int width) const { return std::max(1, std::min(width, maximumWidth_)); }

  // Lays the text out at `width` (into `layout` when given); the height it takes.
  qreal lay(qreal width, QTextLayout* into) const {
    QTextLayout own(text_, font());
    QTextLayout& layout = into ? *into : own;
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    bool first = true;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      if (!first) y += lineSpacing_;
      line.setPosition(QPointF(0, y));
      y += line.height();
      first = false;
    }
    layout.endLayout();
    return y;
  }

  QString text_;
  DynamicColor color_;
  qreal lineSpacing_;
  int maximumWidth_;
};

// The scrolled content: the column at most `maximumWidth` wide, centred across the full width,
// and centred vertically when shorter than the height it is given.
class CenteredColumnLayout final : public QLayout {
 public:
  CenteredColumnLayout(QWidget* parent, int maximumWidth)
      : QLayout(parent), maximumWidth_(maximumWidth) {
    setContentsMargins(0, 0, 0, 0);
  }
  ~CenteredColumnLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }

  void addItem(QLayoutItem* item) override {
    delete item_;
    item_ = item;
  }
  int count() const override { return item_ ? 1 : 0; }
  QLayoutItem* itemAt(int index) const override { return index == 0 ? item_ : nullptr; }
  QLayoutItem* takeAt(int index) override {
    if (index != 0 || !item_) return nullptr;
    return std::exchange(item_, nullptr);
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    return item_ ? columnHeight(std::min(width, maximumWidth_)) : 0;
  }
  QSize sizeHint() const override {
    if (!item_) return {};
    const int width = std::min(item_->sizeHint().width(), maximumWidth_);
    return QSize(width, columnHeight(width));
  }
  QSize minimumSize() const override {
    return item_ ? QSize(item_->minimumSize().width(), 0) : QSize();
  }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    if (!item_) return;
    const int width = std::min(rect.width(), maximumWidth_);
    const int height = columnHeight(width);
    const int y = height < rect.height() ? rect.y() + (rect.height() - height) / 2 : rect.y();
    item_->setGeometry(QRect(rect.x() + (rect.width() - width) / 2, y, width, height));
  }

 private:
  int columnHeight(int width) const {
    return item_->hasHeightForWidth() ? item_->heightForWidth(width) : item_->sizeHint().height();
  }

  QLayoutItem* item_ = nullptr;
  int maximumWidth_;
};

// The provider's icon, fitted with its aspect ratio, or the "terminal" symbol.
QWidget* providerIcon(const std::optional<QImage>& image, int size) {
  std::optional<QIcon> icon;
  if (image && !image->isNull()) icon = QIcon(QPixmap::fromImage(*image));
  // Without an image the icon names no provider, so it draws the "terminal" symbol rather than
  // looking for a desktop app of its own.
  return new ProviderAppIcon(QString(), size, icon);
}

}  // namespace

// MARK: Action button

namespace {

SymbolTextLayout actionLabelLayout(const QString& text, const QString& symbol) {
  const QFont font = systemFont(ShieldActionButton::kFontPixelSize, QFont::Medium);
  return SymbolTextLayout{symbol, font, 0, text, font, ShieldActionButton::kSymbolSpacing, true};
}

}  // namespace

ShieldActionButton::ShieldActionButton(const QString& text, const QString& symbol, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
  setText(text);
  setFont(systemFont(kFontPixelSize, QFont::Medium));
  setFocusPolicy(Qt::NoFocus);  // the shield never takes the keyboard
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAttribute(Qt::WA_Hover);
  setAccessibleName(text);
}

DynamicColor ShieldActionButton::fill(bool pressed, bool hovering) {
  if (pressed) return ShieldColors::actionPressed;
  return hovering ? ShieldColors::actionHover : Palette::surface;
}

DynamicColor ShieldActionButton::border(bool hovering) {
  return hovering ? Palette::link : Palette::border;
}

SymbolTextLayout ShieldActionButton::fittedLabel(const QString& text, const QString& symbol,
                                                int room) {
  SymbolTextLayout label = actionLabelLayout(text, symbol);
  if (label.size().width() <= room) return label;
  SymbolTextLayout symbolOnly = label;
  symbolOnly.text.clear();
  const qreal symbolWidth = symbol.isEmpty() ? 0 : symbolOnly.size().width() + kSymbolSpacing;
  label.text = QFontMetricsF(label.font).elidedText(text, Qt::ElideRight,
                                                   std::max<qreal>(0, room - symbolWidth));
  return label;
}

QSize ShieldActionButton::sizeHint() const {
  const QSize label = ceiledSize(actionLabelLayout(text(), symbol_).size());
  return QSize(label.width() + 2 * kHorizontalPadding, std::max(kMinimumHeight, label.height()));
}

void ShieldActionButton::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void ShieldActionButton::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void ShieldActionButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF tile(rect());
  QPainterPath shape;
  shape.addRoundedRect(tile, kCornerRadius, kCornerRadius);
  // A button that cannot act is drawn faded, without hover.
  const bool hovering = hovering_ && isEnabled();
  if (!isEnabled()) painter.setOpacity(kDisabledOpacity);
  painter.fillPath(shape, fill(isDown(), hovering)());
  // The border lies inside the tile's edge.
  painter.setPen(QPen(border(hovering)(), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius - 0.5,
                          kCornerRadius - 0.5);

  // The text in the primary colour, the symbol after it in the link colour. On a shield narrower
  // than the label the text is cut short with an ellipsis, never on both sides.
  const SymbolTextLayout label = fittedLabel(text(), symbol_, width() - 2 * kHorizontalPadding);
  const QSizeF size = label.size();
  const QPointF topLeft((width() - size.width()) / 2, (height() - size.height()) / 2);
  SymbolTextLayout textOnly = label;
  textOnly.symbol.clear();
  const qreal baseline = label.baseline();
  textOnly.paint(painter, QPointF(topLeft.x(), topLeft.y() + baseline - textOnly.baseline()),
                 QBrush(Palette::primaryText()));
  if (!symbol_.isEmpty()) {
    SymbolTextLayout symbolOnly = label;
    symbolOnly.text.clear();
    const qreal symbolX = topLeft.x() + size.width() - symbolOnly.size().width();
    // Centred on the text's capital height, as the whole label would place it.
    const qreal centre = topLeft.y() + baseline - QFontMetricsF(label.font).capHeight() / 2;
    const qreal side = symbolOnly.size().height();
    drawSymbol(painter, QRectF(symbolX, centre - side / 2, side, side), symbol_.toStdString(),
               QFont::Medium, QBrush(Palette::link()));
  }
}

// MARK: Title bar

ShieldAppTitleBar::ShieldAppTitleBar(const QString& name, std::optional<QImage> icon,
                                     qreal cornerRadius, QWidget* parent)
    : QWidget(parent), name_(name), icon_(std::move(icon)), cornerRadius_(cornerRadius) {
  if (icon_ && icon_->isNull()) icon_.reset();
  setFixedHeight(kTitleBarHeight);
  // Dragging the strip moves the covered window: that is the window chrome's, above.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAccessibleName(name);
  setAccessibleElement(this, QAccessible::StaticText);
}

void ShieldAppTitleBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  // The band follows the overlay's rounded top corners.
  QPainterPath overlayShape;
  overlayShape.addRoundedRect(QRectF(0, 0, width(), height() + 2 * cornerRadius_ + 1),
                              cornerRadius_, cornerRadius_);
  painter.setClipPath(overlayShape);
  painter.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(std::lround(0.12 * 255))));
  QColor line = Palette::border();
  line.setAlphaF(0.8f);
  painter.fillRect(QRectF(0, height() - 1, width(), 1), line);
  painter.setClipping(false);

  const QFont font = systemFont(13, QFont::Medium);
  const QFontMetricsF metrics(font);
  constexpr qreal kSpacing = 8;
  constexpr qreal kPadding = 20;
  const qreal available = std::max<qreal>(0, width() - 2 * kPadding - kIconSize - kSpacing);
  const QString shown = metrics.elidedText(name_, Qt::ElideRight, available);
  const qreal rowWidth = kIconSize + (shown.isEmpty() ? 0 : kSpacing + metrics.horizontalAdvance(shown));
  const qreal x = (width() - rowWidth) / 2;
  const QRectF iconFrame(x, (height() - kIconSize) / 2.0, kIconSize, kIconSize);
  if (icon_) {
    // Fitted with its aspect ratio.
    QSizeF fitted = QSizeF(icon_->size()).scaled(iconFrame.size(), Qt::KeepAspectRatio);
    QRectF target(iconFrame.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
    painter.drawImage(target, *icon_);
  } else {
    drawSymbol(painter, iconFrame, "app", QFont::Normal, QBrush(Palette::primaryText()));
  }
  if (!shown.isEmpty()) {
    painter.setFont(font);
    painter.setPen(Palette::primaryText());
    const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    painter.drawText(QPointF(iconFrame.right() + kSpacing, baseline), shown);
  }
}

// MARK: Heading

ShieldHeading::Text ShieldHeading::text(std::string_view reason) {
  if (reason == "needsDecision") {
    return {QStringLiteral("Your agents need you."),
            QStringLiteral("Answer or approve a request to continue your work.")};
  }
  if (reason == "noAgentWorking") {
    return {QStringLiteral("No agent is working."),
            QStringLiteral("Your agents have finished or are idle. Pick a session to continue "
                           "your work.")};
  }
  return {QStringLiteral("Checking session status."),
          QStringLiteral("Reconnecting to your agents. The app stays paused until an agent is "
                         "confirmed working. You can pause blocking in Quillmere settings.")};
}

ShieldHeading::TitleFont ShieldHeading::titleFont(bool compact) {
  return compact ? TitleFont{24, -0.84} : TitleFont{28, -0.98};
}

ShieldHeading::ShieldHeading(std::string_view reason, bool compact, QWidget* parent, bool minimal)
    : QWidget(parent) {
  const Text words = text(reason);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(minimal ? kMinimalSpacing : 10);

  const QFont eyebrowFont = trackedFont(11, QFont::Normal, true, 0.66);
  auto* eyebrow =
      minimal ? nullptr : new PaletteLabel(kEyebrow, eyebrowFont, Palette::secondaryText);
  const TitleFont titleMetrics =
      minimal ? TitleFont{kMinimalTitlePixelSize, 0} : titleFont(compact);
  const QFont titleFontValue =
      trackedFont(titleMetrics.pixelSize, QFont::DemiBold, false, titleMetrics.tracking);
  auto* title = new PaletteLabel(words.title, titleFontValue, Palette::primaryText);
  title->setObjectName(QStringLiteral("shieldHeadingTitle"));
  title->setWordWrap(true);
  title->setAccessibleName(words.title);
  setAccessibleElement(title, QAccessible::Heading);

  if (minimal) {
    column->addWidget(title);
  } else if (compact) {
    column->addWidget(eyebrow);
    column->addWidget(title);
  } else {
    // Title and eyebrow share the title's first baseline.
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(16);
    top->addWidget(title, 1, Qt::AlignTop);
    const int drop = static_cast<int>(std::lround(QFontMetricsF(titleFontValue).ascent() -
                                                  QFontMetricsF(eyebrowFont).ascent()));
    eyebrow->setContentsMargins(0, std::max(0, drop), 0, 0);
    top->addWidget(eyebrow, 0, Qt::AlignTop);
    column->addLayout(top);
  }
  auto* description = new ShieldParagraph(
      words.description, systemFont(minimal ? kMinimalDescriptionPixelSize : 14),
      Palette::secondaryText, minimal ? 2 : 4, kDescriptionMaximumWidth);
  description->setObjectName(QStringLiteral("shieldHeadingDescription"));
  column->addWidget(description);
}

// MARK: Row

ShieldSessionRow::OpenButtonContent ShieldSessionRow::openButtonContent(
    const AppBlockingPresentation::Card& card) {
  if (!card.open) return {QStringLiteral("Open session"), true, {}};
  const SessionOpenChoice& choice = *card.open;
  return {fromUtf8(openTargetTitle(choice.target, card.provider)), choice.canOpen(),
          choice.unavailableReason ? fromUtf8(*choice.unavailableReason) : QString()};
}

ShieldSessionRow::ShieldSessionRow(const AppBlockingPresentation::Card& card, bool compact,
                                   std::optional<QImage> icon, std::function<void()> open,
                                   QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, kVerticalPadding, 0, kVerticalPadding);
  row->setSpacing(compact ? 12 : 24);
  const Qt::Alignment alignment = compact ? Qt::AlignTop : Qt::AlignVCenter;
  row->addWidget(providerIcon(icon, kIconSize), 0, alignment);

  auto* text = new QVBoxLayout;
  text->setContentsMargins(0, 0, 0, 0);
  text->setSpacing(3);
  const QString titleText = QString::fromStdString(card.title);
  auto* title = new PaletteLabel(titleText, systemFont(14, QFont::DemiBold), Palette::primaryText);
  title->setWordWrap(true);
  text->addWidget(title);
  text->addWidget(new SessionRowMetadata(card.provider, card.project, card.lastActivity,
                                         card.accountLabel, std::nullopt, compact));
  if (card.status) text->addWidget(new StatusBadge(*card.status), 0, Qt::AlignLeft);
  if (card.ignoredForBlocking) {
    text->addWidget(new PaletteLabel(QStringLiteral("Ignored for blocking"),
                                     styleFont(TextStyle::caption), Palette::secondaryText));
  }

  const OpenButtonContent button = openButtonContent(card);
  openButton_ = new ShieldActionButton(button.title, QStringLiteral("arrow.up.right"));
  openButton_->setEnabled(button.enabled);
  openButton_->setToolTip(button.toolTip);
  openButton_->setAccessibleDescription(titleText);
  QObject::connect(openButton_, &QAbstractButton::clicked, this,
                   [open = std::move(open)] { later(open); });
  if (compact) {
    text->addSpacing(9);
    text->addWidget(openButton_, 0, Qt::AlignLeft);
  }
  row->addLayout(text, 1);
  if (!compact) row->addWidget(openButton_, 0, Qt::AlignVCenter);
}

// MARK: Section

QString ShieldSessionSection::headerTitle(std::string_view title) {
  return fromUtf8(title).toUpper();
}

QString ShieldSessionSection::countText(std::size_t count, std::string_view localeID) {
  const std::string id = localeID.empty() ? userLocaleID() : std::string(localeID);
  UErrorCode status = U_ZERO_ERROR;
  const icu::number::FormattedNumber formatted =
      icu::number::NumberFormatter::withLocale(icu::Locale(id.c_str()))
          .precision(icu::number::Precision::integer())
          .formatInt(static_cast<std::int64_t>(count), status);
  const icu::UnicodeString text = formatted.toString(status);
  if (U_FAILURE(status)) return QString::number(count);
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

DynamicColor ShieldSessionSection::headerColor(bool needsInput) {
  return needsInput ? Palette::warning : Palette::secondaryText;
}

ShieldSessionSection::ShieldSessionSection(const AppBlockingPresentation::Section& section,
                                           bool compact, const ShieldOverlayContent& content,
                                           QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  const QFont font = trackedFont(11, QFont::Normal, true, 0.88);
  const DynamicColor color = headerColor(section.needsInput);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(0, 0, 0, 0);
  auto* title = new PaletteLabel(headerTitle(section.title), font, color);
  title->setObjectName(QStringLiteral("shieldSectionTitle"));
  title->setAccessibleName(title->text());
  setAccessibleElement(title, QAccessible::Heading);
  auto* count = new PaletteLabel(countText(section.cards.size()), font, color);
  count->setObjectName(QStringLiteral("shieldSectionCount"));
  header->addWidget(title);
  header->addStretch(1);
  header->addWidget(count);
  column->addLayout(header);
  column->addSpacing(kHeaderSpacing);

  for (const AppBlockingPresentation::Card& card : section.cards) {
    std::optional<QImage> icon = content.icon ? content.icon(card.provider) : std::nullopt;
    std::function<void()> open;
    if (content.openSession) {
      open = [openSession = content.openSession, id = card.id] { openSession(id); };
    }
    column->addWidget(new ShieldSessionRow(card, compact, std::move(icon), std::move(open)));
    column->addWidget(new GraphiteDivider);
  }
}

// MARK: Overlay

AppBlockingOverlay::Layout AppBlockingOverlay::layout(double width, bool isFullScreen) {
  const bool compact = isCompact(width);
  return Layout{compact,
                isFullScreen ? 0 : kTitleBarHeight,
                isFullScreen ? 0 : kWindowedCornerRadius,
                compact ? 30 : 42,
                compact ? 20 : 28,
                compact ? 28 : 40};
}

AppBlockingOverlay::Fit AppBlockingOverlay::fit(int available, int topPadding, int brandBlock,
                                                 int headingHeight) {
  if (topPadding + brandBlock + headingHeight <= available) return Fit::full;
  if (topPadding + headingHeight <= available) return Fit::withoutBrand;
  return Fit::minimal;
}

AppBlockingOverlay::Layout AppBlockingOverlay::currentLayout() const {
  Layout current = layout(width(), content_.isFullScreen);
  if (fit_ == Fit::minimal) {
    current.topInset = 0;
    current.horizontalPadding = kMinimalPadding;
    current.verticalPadding = kMinimalPadding;
  }
  return current;
}

AppBlockingOverlay::Fit AppBlockingOverlay::measureFit() const {
  const Layout regular = layout(width(), content_.isFullScreen);
  const int columnWidth =
      std::min(width(), kColumnMaximumWidth + 2 * regular.horizontalPadding) -
      2 * regular.horizontalPadding;
  if (columnWidth <= 0) return Fit::minimal;
  // Measured on the regular heading, whatever is shown now.
  ShieldHeading heading(content_.presentation.reason, regular.compact);
  int headingHeight = heading.heightForWidth(columnWidth);
  if (headingHeight < 0) headingHeight = heading.sizeHint().height();
  constexpr int kBrandIconSide = 56;
  // The footnote always follows the heading: a column whose heading reaches the bottom goes on
  // below it, and the strip that says so takes the bottom of the view.
  return fit(height() - regular.topInset - OverlayScrollView::kCueStripHeight,
             regular.verticalPadding,
             kBrandIconSide + regular.brandSpacing, headingHeight);
}

QString AppBlockingOverlay::footnote(std::string_view appName) {
  return fromUtf8(appName) +
         QStringLiteral(" will be available when an agent is working and no session needs "
                        "your input.");
}

AppBlockingOverlay::AppBlockingOverlay(ShieldOverlayContent content, QWidget* parent,
                                       Scheduler* scheduler)
    : ShieldOverlayView(parent), content_(std::move(content)) {
  centered_ = new QWidget;
  scroll_ = new OverlayScrollView(Qt::Vertical, centered_, this, scheduler);
  // A shield too small for its content shows where it goes on, in strips of their own: the
  // content scrolls by any amount, and a chevron over it would sit on its text.
  scroll_->setOverflowCue(OverlayScrollView::OverflowCue::strip);
  rebuild();
}

void AppBlockingOverlay::setContent(ShieldOverlayContent content) {
  content_ = std::move(content);
  rebuild();
}

void AppBlockingOverlay::rebuild() {
  fit_ = measureFit();
  const Layout current = currentLayout();
  delete titleBar_;
  titleBar_ = nullptr;
  delete exitButton_;
  exitButton_ = nullptr;
  if (current.topInset > 0) {
    titleBar_ = new ShieldAppTitleBar(QString::fromStdString(content_.appName), content_.appIcon,
                                      current.cornerRadius, this);
    titleBar_->show();
  }
  if (content_.isFullScreen) {
    exitButton_ = new ShieldActionButton(QStringLiteral("Exit Full Screen"), QString(), this);
    connect(exitButton_, &QAbstractButton::clicked, this,
            [this] { later(content_.exitFullScreen); });
    exitButton_->show();
  }
  rebuildColumn();
  placeParts();
}

void AppBlockingOverlay::rebuildColumn() {
  const Layout current = currentLayout();
  builtCompact_ = current.compact;
  // The old column may hold the button whose press led here: it goes once that press is over.
  if (column_) {
    column_->hide();
    column_->setParent(nullptr);
    column_->deleteLater();
  }
  delete centered_->layout();
  auto* centering =
      new CenteredColumnLayout(centered_, kColumnMaximumWidth + 2 * current.horizontalPadding);

  column_ = new QWidget(centered_);
  auto* column = new QVBoxLayout(column_);
  column->setContentsMargins(current.horizontalPadding, current.verticalPadding,
                             current.horizontalPadding, current.verticalPadding);
  column->setSpacing(0);

  if (fit_ == Fit::full) {
    auto* brand = new QHBoxLayout;
    brand->setContentsMargins(0, 0, 0, 0);
    brand->setSpacing(12);
    brand->addWidget(new BrandIcon(56), 0, Qt::AlignVCenter);
    brand->addWidget(new PaletteLabel(QStringLiteral("Quillmere"),
                                      systemFont(14, QFont::DemiBold), Palette::link),
                     0, Qt::AlignVCenter);
    brand->addStretch(1);
    column->addLayout(brand);
    column->addSpacing(current.brandSpacing);
  }

  const bool minimal = fit_ == Fit::minimal;
  heading_ = new ShieldHeading(content_.presentation.reason, current.compact, nullptr, minimal);
  column->addWidget(heading_);

  // The sessions follow the heading in every form: on the smallest shields they scroll below
  // it, closer, so that the start of the list shows under the reason where it can.
  const auto& sections = content_.presentation.sections;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i == 0) {
      column->addSpacing(minimal ? kMinimalRuleSpacing : 28);
      column->addWidget(new GraphiteDivider);
      column->addSpacing(minimal ? kMinimalRuleSpacing : 22);
    } else {
      column->addSpacing(28);
    }
    column->addWidget(new ShieldSessionSection(sections[i], current.compact, content_));
  }

  column->addSpacing(24);
  auto* note = new ShieldParagraph(footnote(content_.appName), systemFont(12),
                                   Palette::secondaryText, 3, kFootnoteMaximumWidth);
  note->setObjectName(QStringLiteral("shieldFootnote"));
  column->addWidget(note);

  centering->addWidget(column_);
  column_->show();
}

void AppBlockingOverlay::placeParts() {
  const Layout current = currentLayout();
  if (titleBar_) titleBar_->setGeometry(0, 0, width(), current.topInset);
  if (exitButton_) {
    const QSize size = exitButton_->sizeHint();
    exitButton_->setGeometry(width() - kExitButtonPadding - size.width(), kExitButtonPadding,
                             size.width(), size.height());
    exitButton_->raise();
  }
  scroll_->setGeometry(0, current.topInset, width(), std::max(0, height() - current.topInset));
}

void AppBlockingOverlay::resizeEvent(QResizeEvent* event) {
  ShieldOverlayView::resizeEvent(event);
  const Fit wanted = measureFit();
  if (wanted != fit_) {
    // The title bar comes or goes with the minimal fit.
    rebuild();
    return;
  }
  if (isCompact(width()) != builtCompact_) {
    const int position = scroll_->verticalScrollBar()->value();
    rebuildColumn();
    scroll_->verticalScrollBar()->setValue(position);
  }
  placeParts();
}

void AppBlockingOverlay::paintEvent(QPaintEvent*) {
  const Layout current = currentLayout();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), current.cornerRadius, current.cornerRadius);
  // An ellipse from the middle of the top edge, its radii a share of the width and the height:
  // the gradient's unit square stretched over the overlay.
  QRadialGradient glow(QPointF(0.5, 0), kGlowRadius);
  glow.setCoordinateMode(QGradient::ObjectBoundingMode);
  glow.setColorAt(0, ShieldColors::glow());
  glow.setColorAt(1, Palette::background());
  painter.fillPath(shape, glow);
}

ShieldOverlayViewFactory appBlockingOverlays() {
  return [](ShieldOverlayContent content) -> std::unique_ptr<ShieldOverlayView> {
    return std::make_unique<AppBlockingOverlay>(std::move(content));
  };
}

ShieldApplicationLookup desktopApplicationLook(const Workspace& workspace) {
  return [&workspace](const RunningApplication& application) {
    ShieldApplicationLook look;
    if (!application.bundleIdentifier) return look;
    auto entry = workspace.application(*application.bundleIdentifier);
    if (!entry) return look;
    if (auto installed = InstalledApplication::fromURL(entry->desktopFile)) {
      look.name = installed->name;
    }
    if (auto icon = desktopEntryIcon(entry->icon)) {
      // Large enough for the title bar on a display of twice the density.
      QImage image = icon->pixmap(QSize(2 * ShieldAppTitleBar::kIconSize,
                                        2 * ShieldAppTitleBar::kIconSize))
                         .toImage();
      if (!image.isNull()) look.icon = std::move(image);
    }
    return look;
  };
}

}  // namespace qm
