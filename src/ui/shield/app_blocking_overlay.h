#pragma once
// The view inside every shield over a blocked application's window: it says that the
// application is paused and why, lists the agent sessions of the shield's presentation, each
// with a button that opens it, and, while the covered window is in full screen, offers to leave
// full screen. It keeps no state of its own beyond each action button's hover flag, and never
// talks to the model: everything it does goes through the three functions of its content.
//
// Every decision is a static function of the view it belongs to, callable without a window; the
// widgets draw what they return. The view is built anew for each content and whenever the width
// crosses the compact threshold, keeping its scroll position. Presses call out on the next turn
// of the event loop, so a call that brings a new content never removes the pressed button under
// its own handler.

#include <QAbstractButton>
#include <QImage>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "appblock/shield_overlay.h"
#include "platform/scheduler.h"
#include "ui/controls/palette.h"
#include "ui/controls/symbol_text.h"

class QScrollArea;

namespace qm {

class OverlayScrollView;
class Workspace;

// The shield's own colours, light and dark: the inner stop of the background gradient, and the
// fill of an action button under the pointer and while pressed.
namespace ShieldColors {
inline constexpr DynamicColor glow = Palette::shieldGlow;
inline constexpr DynamicColor actionHover = Palette::shieldHover;
inline constexpr DynamicColor actionPressed = Palette::shieldPressed;
}  // namespace ShieldColors

// The shield's action buttons: "Open session" and the like, and "Exit Full Screen". The label in
// the system font 12 medium, padded 12 left and right, at least 44 high, on a rounded tile
// (radius 8) with a 1 pt border inside it.
class ShieldActionButton final : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kFontPixelSize = 12;
  static constexpr int kHorizontalPadding = 12;
  static constexpr int kMinimumHeight = 44;
  static constexpr qreal kCornerRadius = 8;
  static constexpr int kSymbolSpacing = 12;
  static constexpr qreal kDisabledOpacity = 0.4;  // as a disabled graphite button

  // `symbol` (empty for none) follows the text, in the link colour.
  ShieldActionButton(const QString& text, const QString& symbol = {}, QWidget* parent = nullptr);

  // The tile: pressed, else hovered, else the surface colour.
  static DynamicColor fill(bool pressed, bool hovering);
  // The border: the link colour while hovered, else the border colour.
  static DynamicColor border(bool hovering);
  // The label drawn in `room` pixels between the paddings: the whole text where it fits, else
  // the text cut short with an ellipsis at its end and the symbol kept, so that a shield narrower
  // than the label never shows a text cut on both sides.
  static SymbolTextLayout fittedLabel(const QString& text, const QString& symbol, int room);

  bool hovering() const { return hovering_; }
  QString symbol() const { return symbol_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
  bool hovering_ = false;
};

// The strip across the top of a windowed shield: the application's icon and name, centred, on a
// faint dark band. It takes no clicks: dragging it is the window chrome's work.
class ShieldAppTitleBar final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kIconSize = 22;

  ShieldAppTitleBar(const QString& name, std::optional<QImage> icon, qreal cornerRadius,
                    QWidget* parent = nullptr);

  const QString& name() const { return name_; }
  bool hasIcon() const { return icon_.has_value(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
  std::optional<QImage> icon_;
  qreal cornerRadius_;
};

// "APP PAUSED", the title and the description of the reason.
class ShieldHeading final : public QWidget {
  Q_OBJECT

 public:
  struct Text {
    QString title;
    QString description;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct TitleFont {
    int pixelSize;
    qreal tracking;
    friend bool operator==(const TitleFont&, const TitleFont&) = default;
  };

  static inline const QString kEyebrow = QStringLiteral("APP PAUSED");
  static constexpr int kDescriptionMaximumWidth = 520;
  // The heading of a shield too small for anything else: no eyebrow, a 15 pt title and a 12 pt
  // description closer together.
  static constexpr int kMinimalTitlePixelSize = 15;
  static constexpr int kMinimalDescriptionPixelSize = 12;
  static constexpr int kMinimalSpacing = 6;

  // By the presentation's reason, compared exactly: "needsDecision", "noAgentWorking", and
  // anything else as checking the sessions.
  static Text text(std::string_view reason);
  // 24 pt with tracking −0.84 when compact, else 28 pt with −0.98.
  static TitleFont titleFont(bool compact);

  ShieldHeading(std::string_view reason, bool compact, QWidget* parent = nullptr,
                bool minimal = false);
};

// One row per agent session: its agent's icon, title, metadata, status and open button.
class ShieldSessionRow final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kIconSize = 28;
  static constexpr int kVerticalPadding = 19;

  // The open button of a card: the title of its open choice's target ("Open in Terminal", "Open
  // in Codex Desktop"), disabled with the choice's reason as tooltip when it cannot open; "Open
  // session", enabled, when the choice is not known.
  struct OpenButtonContent {
    QString title;
    bool enabled = true;
    QString toolTip;
    friend bool operator==(const OpenButtonContent&, const OpenButtonContent&) = default;
  };
  static OpenButtonContent openButtonContent(const AppBlockingPresentation::Card& card);

  ShieldSessionRow(const AppBlockingPresentation::Card& card, bool compact,
                   std::optional<QImage> icon, std::function<void()> open,
                   QWidget* parent = nullptr);

  ShieldActionButton* openButton() const { return openButton_; }

 private:
  ShieldActionButton* openButton_ = nullptr;
};

// A section of rows under its title and count.
class ShieldSessionSection final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeaderSpacing = 12;

  // The title in upper case.
  static QString headerTitle(std::string_view title);
  // The number of cards as an integer of `localeID` (the user's when empty).
  static QString countText(std::size_t count, std::string_view localeID = {});
  // The warning colour for the needs-input group, else the secondary text colour.
  static DynamicColor headerColor(bool needsInput);

  ShieldSessionSection(const AppBlockingPresentation::Section& section, bool compact,
                       const ShieldOverlayContent& content, QWidget* parent = nullptr);
};

class AppBlockingOverlay final : public ShieldOverlayView {
  Q_OBJECT

 public:
  // The overlay is compact at this width and below.
  static constexpr int kCompactWidth = 520;
  static constexpr int kColumnMaximumWidth = 680;
  static constexpr int kFootnoteMaximumWidth = 580;
  static constexpr int kExitButtonPadding = 12;

  // How the overlay lays out at one width.
  struct Layout {
    bool compact;
    int topInset;        // the title bar's height: 0 in full screen, else 56
    qreal cornerRadius;  // 0 in full screen, else 17
    int brandSpacing;    // below the brand row: 30 compact, else 42
    int horizontalPadding;  // 20 compact, else 28
    int verticalPadding;    // 28 compact, else 40
    friend bool operator==(const Layout&, const Layout&) = default;
  };

  // How the overlay fits a small shield, so that it opens on the heading (the title and the
  // reason): everything; everything but the brand row, when the heading would otherwise not fit
  // under the title bar; or, when even that is not enough, the heading in its minimal form over
  // the whole shield without the title bar. In every form the heading leads the scrolled column,
  // with the session rows and the footnote below it: whatever does not fit scrolls, the heading
  // too where the shield is smaller than it, and strips at the edges show where the column goes
  // on.
  enum class Fit { full, withoutBrand, minimal };
  // The padding around the minimal form, and the space above and below the rule that
  // separates its heading from the sessions.
  static constexpr int kMinimalPadding = 10;
  static constexpr int kMinimalRuleSpacing = 12;

  static bool isCompact(double width) { return width <= kCompactWidth; }
  static Layout layout(double width, bool isFullScreen);
  // The fit for `available` pixels under the title bar, with `topPadding` above the content, a
  // brand row taking `brandBlock` with the space under it, and a heading `headingHeight` high.
  static Fit fit(int available, int topPadding, int brandBlock, int headingHeight);
  // The application's name, as given, followed by " will be available when an agent is working
  // and no session needs your input."
  static QString footnote(std::string_view appName);

  // `scheduler` times the scroll bars' hiding (a Qt one when none).
  explicit AppBlockingOverlay(ShieldOverlayContent content, QWidget* parent = nullptr,
                              Scheduler* scheduler = nullptr);

  void setContent(ShieldOverlayContent content) override;
  const ShieldOverlayContent& content() const { return content_; }
  // The layout at the current width; the minimal fit has no title bar.
  Layout currentLayout() const;
  Fit currentFit() const { return fit_; }

  // The parts shown now, for tests; null when left out.
  ShieldAppTitleBar* titleBar() const { return titleBar_; }
  ShieldActionButton* exitFullScreenButton() const { return exitButton_; }
  OverlayScrollView* scrollView() const { return scroll_; }
  ShieldHeading* heading() const { return heading_; }

  QSize sizeHint() const override { return QSize(760, 560); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void rebuildColumn();
  void placeParts();
  // The fit the current size asks for, measured with the regular heading.
  Fit measureFit() const;

  ShieldOverlayContent content_;
  bool builtCompact_ = false;
  Fit fit_ = Fit::full;
  ShieldAppTitleBar* titleBar_ = nullptr;
  ShieldActionButton* exitButton_ = nullptr;
  OverlayScrollView* scroll_ = nullptr;
  QWidget* centered_ = nullptr;  // the scrolled content, which centres the column
  QWidget* column_ = nullptr;
  ShieldHeading* heading_ = nullptr;
};

// Makes the shields' overlay views (for `shieldPanels`).
ShieldOverlayViewFactory appBlockingOverlays();

// The name and icon of a blocked application from its desktop entry in `workspace`: the entry's
// name in the user's language and its icon; nothing for an application without an entry.
ShieldApplicationLookup desktopApplicationLook(const Workspace& workspace);

}  // namespace qm
