#pragma once
// What a shield shows over a blocked window, and the seam to the view that draws it. The app
// blocker fills one `ShieldOverlayContent` per shield: the blocked application's name and icon,
// the presentation, whether the covered window is in full screen, and the three things the view
// may do (draw an agent tool's icon, open a session, leave full screen). The view itself lives
// with the other views above this library (`AppBlockingOverlay`, src/ui/shield/); the shield only hosts
// what a `ShieldOverlayViewFactory` makes.

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/running_applications.h"
#include "policy/app_blocking_presentation.h"

namespace qm {

// The rounded corners of a shield over a window (none over a window in full screen).
inline constexpr int kShieldCornerRadius = 17;

struct ShieldOverlayContent {
  // The blocked application's name; its id when it has no name, else empty.
  std::string appName;
  std::optional<QImage> appIcon;
  AppBlockingPresentation presentation;
  bool isFullScreen = false;
  // The icon of a session's agent tool, by the card's provider; absent for none.
  std::function<std::optional<QImage>(std::string_view provider)> icon;
  // Opens the session of a card, by the card's id.
  std::function<void(const std::string& sessionID)> openSession;
  // Takes the covered window out of full screen.
  std::function<void()> exitFullScreen;
};

// The view a shield hosts: draws one content and takes a new one in its place.
class ShieldOverlayView : public QWidget {
 public:
  using QWidget::QWidget;
  virtual void setContent(ShieldOverlayContent content) = 0;
};

using ShieldOverlayViewFactory =
    std::function<std::unique_ptr<ShieldOverlayView>(ShieldOverlayContent content)>;

// What a shield shows of the blocked application: its display name and icon, either absent when
// the desktop does not tell them.
struct ShieldApplicationLook {
  std::optional<std::string> name;
  std::optional<QImage> icon;
};

using ShieldApplicationLookup = std::function<ShieldApplicationLook(const RunningApplication&)>;

}  // namespace qm
