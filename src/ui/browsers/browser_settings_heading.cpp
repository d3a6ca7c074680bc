/*
 * Lays out an icon and a title in a row, with a nested view that paints the icon by reading it
 * back from the heading. The view keeps no copy, so showing another browser means replacing the
 * heading's icon and asking the view to repaint.
 */
#include "ui/browsers/browser_settings_heading.h"

#include <QHBoxLayout>
#include <QPainter>

#include "platform/workspace.h"
#include "ui/controls/accessibility.h"
#include "ui/controls/palette.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/provider_app_icon.h"
#include "ui/controls/symbols.h"
#include "ui/controls/text_styles.h"

namespace qm {

class BrowserSettingsHeading::IconView final : public QWidget {
 public:
  explicit IconView(const BrowserSettingsHeading& heading) : heading_(heading) {
    setFixedSize(kIconSize, kIconSize);
    setAccessibilityHidden(this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // What counts is whether an icon was given, not whether it has pixels: a present but null
    // QIcon paints nothing and still keeps the fallback away.
    if (const auto& icon = heading_.icon()) {
      // Drawn as large as fits, aspect kept, from the icon's best size.
      icon->paint(&painter, rect(), Qt::AlignCenter);
      return;
    }
    // A margin of 2 on each side leaves the symbol a 20 × 20 square inside the 24 × 24 frame.
    drawSymbol(painter, QRectF(2, 2, kIconSize - 4, kIconSize - 4),
               heading_.fallbackSymbol().toStdString(), QFont::Normal,
               QBrush(Palette::secondaryText()));
  }

 private:
  const BrowserSettingsHeading& heading_;
};

// The workspace is used during construction alone and is not kept, so a later change of the
// installed application has to come in through setBrowser.
BrowserSettingsHeading::BrowserSettingsHeading(const QString& title, std::string_view identifier,
                                               const QString& fallbackSymbol,
                                               const Workspace& workspace, QWidget* parent)
    : BrowserSettingsHeading(title, ApplicationIcons(workspace).applicationIcon(identifier),
                             fallbackSymbol, parent) {}

BrowserSettingsHeading::BrowserSettingsHeading(const QString& title, std::optional<QIcon> icon,
                                               const QString& fallbackSymbol, QWidget* parent)
    : QWidget(parent), icon_(std::move(icon)), fallbackSymbol_(fallbackSymbol) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kSpacing);
  // The view is handed a heading that is still being built, which works because it reads the
  // heading when it paints, not in its constructor.
  iconView_ = new IconView(*this);
  layout->addWidget(iconView_, 0, Qt::AlignVCenter);
  titleLabel_ = new PaletteLabel(title, styleFont(TextStyle::headline), Palette::primaryText);
  titleLabel_->setAccessibleName(title);
  setAccessibleElement(titleLabel_, QAccessible::Heading);
  layout->addWidget(titleLabel_, 0, Qt::AlignVCenter);
  // Takes up the spare width, so the icon and title stay together at the leading edge.
  layout->addStretch(1);
}

QString BrowserSettingsHeading::title() const { return titleLabel_->text(); }

void BrowserSettingsHeading::setBrowser(const QString& title, std::optional<QIcon> icon) {
  titleLabel_->setText(title);
  // The accessible name was set explicitly and does not follow the label's text, so the two have
  // to change together.
  titleLabel_->setAccessibleName(title);
  icon_ = std::move(icon);
  iconView_->update();
}

}  // namespace qm
