#pragma once
// The window that hangs from the tray icon: a frameless 420 px popup without a task bar entry,
// placed under the icon (or over it when the panel is at the bottom of the screen) when the
// desktop tells where the icon is, else at the top-right corner of the screen holding the
// pointer. It is not modal; Escape closes it, and so does losing the focus to another
// application's window (its own menus, popovers and alerts keep it open).
//
// Its content is the setup panel (`SetupTrayView`) while setup is unfinished and the tray
// view (`TrayView`) once it is complete, made anew when `AppModel.isSetupComplete` changes.
// Closing it hides it, which puts the quit confirmation back to the plain row; opening the overview
// or Settings from it closes it. A 1 px border in the separator colour sets it off from what lies
// behind. Main thread only.

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <optional>

#include "base/date.h"
#include "ui/tray/setup_tray_view.h"
#include "ui/tray/tray_view.h"

namespace qm {

class AppModel;
class ApplicationShell;

// Where the window of `size` goes inside `available` (the screen's usable area): centred under
// the icon's `icon` geometry, or above it when the icon sits in the lower half; without an icon
// geometry in the top-right corner, `kTrayWindowMargin` from the edges. Always kept inside
// `available` as far as it fits.
inline constexpr int kTrayWindowMargin = 8;
QRect trayWindowGeometry(QSize size, const std::optional<QRect>& icon, const QRect& available);

class TrayWindow : public QWidget {
  Q_OBJECT

 public:
  // A click on the icon that closed the window by taking its focus must not open it again at
  // once: activations this soon after such a close are the same click.
  static constexpr double kReopenGuardSeconds = 0.4;
  // The 1 px border in the palette's separator colour around the content.
  static constexpr int kBorderWidth = 1;

  // `model`, `shell` and the services must outlive the window.
  TrayWindow(AppModel& model, ApplicationShell& shell, TrayViewServices services,
             QWidget* parent = nullptr);
  ~TrayWindow() override;

  // What activating the tray icon does: closes the open window, else opens it at `icon` (the
  // icon's geometry on screen, when the desktop reports one).
  void toggle(const std::optional<QRect>& icon);
  // Shows, places, raises and activates the window.
  void open(const std::optional<QRect>& icon);
  // Hides the window.
  void dismiss();

  // Exactly one of these is non-null.
  SetupTrayView* setupView() const { return setupView_; }
  TrayView* trayView() const { return trayView_; }

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void place();
  void closeIfFocusLeft();
  bool ownsActiveWindow() const;

  AppModel& model_;
  ApplicationShell& shell_;
  TrayViewServices services_;
  bool showingTrayView_ = false;
  QPointer<SetupTrayView> setupView_;
  QPointer<TrayView> trayView_;
  std::optional<QRect> icon_;
  bool activatedSinceShown_ = false;
  int showings_ = 0;
  std::optional<Date> closedByFocusLossAt_;
};

}  // namespace qm
