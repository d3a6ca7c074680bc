#pragma once
// The heading row of a browser's part of the settings: the browser's application icon in a
// 24 × 24 frame (hidden from assistive technology) and its name in the headline font, read as a
// heading. Without the application's icon the fallback symbol is drawn in the secondary text
// colour.

#include <QIcon>
#include <QWidget>

#include <optional>
#include <string>
#include <string_view>

namespace qm {

class PaletteLabel;
class Workspace;

class BrowserSettingsHeading : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kIconSize = 24;
  static constexpr int kSpacing = 8;

  // The icon of the installed application `identifier`, looked up in `workspace` now.
  BrowserSettingsHeading(const QString& title, std::string_view identifier,
                         const QString& fallbackSymbol, const Workspace& workspace,
                         QWidget* parent = nullptr);
  // `icon` as given; absent draws the fallback symbol.
  BrowserSettingsHeading(const QString& title, std::optional<QIcon> icon,
                         const QString& fallbackSymbol, QWidget* parent = nullptr);

  QString title() const;
  const std::optional<QIcon>& icon() const { return icon_; }
  QString fallbackSymbol() const { return fallbackSymbol_; }
  // Shows another browser, as when the installed one changed.
  void setBrowser(const QString& title, std::optional<QIcon> icon);

 private:
  class IconView;

  std::optional<QIcon> icon_;
  QString fallbackSymbol_;
  IconView* iconView_;
  PaletteLabel* titleLabel_;
};

}  // namespace qm
