#pragma once
// A shield: a window laid exactly over one window of a blocked application, which it hides and
// whose clicks it takes. The app blocking controller decides where each shield lies, at which
// level and in which order; a shield only does what it is told and reports a click.
//
// Levels: 0 is the normal level, where the shield sits directly above the window it covers;
// 3 is the floating level, above every normal window. A shield never takes the keyboard focus.

#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "appblock/shield_overlay.h"
#include "platform/running_applications.h"
#include "platform/window_system.h"
#include "policy/app_blocking_presentation.h"

namespace qm {

class ShieldPanel {
 public:
  static constexpr int kNormalLevel = 0;
  static constexpr int kFloatingLevel = 3;

  virtual ~ShieldPanel() = default;

  // Set by the controller when the shield is made. Called on every press of the left button on
  // the shield, before the press takes its normal course: brings the covered window forward.
  std::function<void()> activateTarget;
  // The covered window.
  std::optional<WindowNumber> targetWindow;
  // Whether the covered window was in full screen when the shield was made.
  bool isTargetFullScreen = false;
  // Until this moment (monotonic seconds) the layout keeps the shield floating, while the
  // covered application comes forward after a click; long past when made.
  double activationDeadline = -std::numeric_limits<double>::infinity();

  // The shield's own window number; absent until it has one.
  virtual std::optional<WindowNumber> windowNumber() const = 0;
  virtual bool isVisible() const = 0;
  // The rectangle last set, in display coordinates.
  virtual DisplayRect frame() const = 0;
  // Moves and resizes the shield and draws it anew.
  virtual void setFrame(const DisplayRect& frame) = 0;
  virtual int level() const = 0;
  virtual void setLevel(int level) = 0;
  // Shows the shield in front of every window of its level.
  virtual void orderFrontRegardless() = 0;
  // Shows the shield directly above `window`, the window it covers.
  virtual void orderAbove(WindowNumber window) = 0;
  // Hides the shield.
  virtual void orderOut() = 0;
  // Draws the shield's content for a new presentation.
  virtual void refreshContent(const AppBlockingPresentation& presentation) = 0;
};

// What a new shield is made for.
struct ShieldPanelRequest {
  const RunningApplication& application;
  WindowNumber targetWindow = 0;
  DisplayRect frame;  // where it lies, in display coordinates
  bool isTargetFullScreen = false;
  // Whether the shield lets the user move and resize the covered window by dragging its top
  // strip, edges and corners; never in full screen.
  bool canMove = false;
  bool canResize = false;
  // What the shield shows first, and what it shows for a later presentation.
  ShieldOverlayContent overlay;
  std::function<ShieldOverlayContent(const AppBlockingPresentation&)> makeOverlay;
};

// Makes a shield, not yet shown; null when none can be made.
using ShieldPanelFactory = std::function<std::shared_ptr<ShieldPanel>(const ShieldPanelRequest&)>;

}  // namespace qm
