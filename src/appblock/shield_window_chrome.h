#pragma once
// The shield's window chrome: a transparent layer over the whole shield, above the overlay, that
// lets the user move the covered window by dragging the shield's top strip and resize it by
// dragging the shield's edges and corners, where the window allows it. The window itself is
// moved and resized through the window system, and the shield follows it. Everywhere outside its
// handles the chrome lets clicks through to the overlay underneath.
//
// Coordinates: the chrome's own are its view's, origin at its top-left corner, y growing
// downwards; the covered window's and the pointer's are display coordinates, also top-left.

#include <QWidget>

#include <initializer_list>
#include <optional>

#include "platform/window_system.h"

class QRegion;

namespace qm {

class ShieldWindowChrome final : public QWidget {
 public:
  // The edges a resize moves: a set of flags, a corner being two.
  struct Edges {
    int rawValue = 0;

    static const Edges left;    // 1
    static const Edges right;   // 2
    static const Edges top;     // 4
    static const Edges bottom;  // 8

    constexpr Edges() = default;
    constexpr explicit Edges(int raw) : rawValue(raw) {}
    constexpr Edges(std::initializer_list<Edges> flags) {
      for (Edges flag : flags) rawValue |= flag.rawValue;
    }

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool contains(Edges flags) const { return (rawValue & flags.rawValue) == flags.rawValue; }
    constexpr void insert(Edges flags) { rawValue |= flags.rawValue; }
    constexpr void remove(Edges flags) { rawValue &= ~flags.rawValue; }
    friend constexpr Edges operator|(Edges a, Edges b) { return Edges(a.rawValue | b.rawValue); }
    friend constexpr Edges operator&(Edges a, Edges b) { return Edges(a.rawValue & b.rawValue); }
    friend constexpr Edges operator-(Edges a, Edges b) { return Edges(a.rawValue & ~b.rawValue); }
    friend constexpr bool operator==(Edges, Edges) = default;
  };

  // What a press on the chrome grabs: edges to resize, or the window to move.
  struct Handle {
    enum class Kind { resize, move };
    Kind kind = Kind::move;
    Edges edges;  // resize only

    static constexpr Handle move() { return {Kind::move, {}}; }
    static constexpr Handle resize(Edges edges) { return {Kind::resize, edges}; }
    friend constexpr bool operator==(const Handle&, const Handle&) = default;
  };

  // Edge bands, corner zones along each edge, and the move strip at the top.
  static constexpr double kEdgeBand = 8;
  static constexpr double kCornerZone = 16;
  static constexpr double kMoveStripHeight = 56;

  ShieldWindowChrome(WindowSystem& windowSystem, WindowNumber target, bool canMove, bool canResize,
                     QWidget* parent = nullptr);

  WindowNumber target() const { return target_; }
  bool canMove() const { return canMove_; }
  bool canResize() const { return canResize_; }
  bool isDragging() const { return drag_.has_value(); }

  // The handle at `point` of a chrome of `size` (its own coordinates). All comparisons are strict.
  // Movable and resizable: 8 pt bands along the edges, each corner zone reaching 16 pt along both
  // of its edges; left wins over right and top over bottom where both apply. Resizable only: the
  // right and bottom bands. Otherwise, or away from every band: the top 56 pt strip moves the
  // window when it can be moved. Outside the rectangle, none.
  static std::optional<Handle> handle(DisplayPoint point, DisplaySize size, bool canMove,
                                      bool canResize);
  std::optional<Handle> handle(DisplayPoint point) const;

  // Every point of a chrome of `size` that has a handle, as whole pixels: the chrome takes input
  // there only.
  static QRegion handleRegion(QSize size, bool canMove, bool canResize);

  // Resizes `window`, which had the rectangle `from` when the drag began, for a pointer that moved
  // by `offset` while dragging `edges`: the width changes by the x offset (against it for the
  // left edge), the height by the y offset (against it for the top edge), each to at least 1 pt.
  // For the left or top edge the window is then moved so that the opposite edge stays where it
  // was, given the size the window actually takes. A refused resize moves nothing.
  static void resizeTarget(WindowSystem& windowSystem, WindowNumber window, Edges edges,
                           const DisplayRect& from, DisplayPoint offset);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Drag {
    Handle handle;
    DisplayPoint pointer;  // where the pointer was when the drag began
    DisplayRect frame;     // where the window was then
  };

  // The event's pointer in display coordinates.
  DisplayPoint displayPointer(const QMouseEvent& event) const;

  WindowSystem& windowSystem_;
  const WindowNumber target_;
  const bool canMove_;
  const bool canResize_;
  std::optional<Drag> drag_;
};

inline constexpr ShieldWindowChrome::Edges ShieldWindowChrome::Edges::left(1);
inline constexpr ShieldWindowChrome::Edges ShieldWindowChrome::Edges::right(2);
inline constexpr ShieldWindowChrome::Edges ShieldWindowChrome::Edges::top(4);
inline constexpr ShieldWindowChrome::Edges ShieldWindowChrome::Edges::bottom(8);

}  // namespace qm
