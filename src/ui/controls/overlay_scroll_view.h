#pragma once
// The scroll container of every long list. Its scroll bars float over the content instead of
// taking room beside it: thin bars that show while the content scrolls or while the pointer is
// over the view, and hide again after a short pause. The content therefore always keeps the full
// width (and height) of the view; clicks outside a shown bar reach the content.

#include <QScrollArea>

#include <memory>

#include "platform/scheduler.h"

class QScrollBar;

namespace qm {

class OverlayScrollView : public QScrollArea {
  Q_OBJECT

 public:
  // Seconds a bar stays after the last scroll or after the pointer left it.
  static constexpr double kHideDelay = 1.2;
  // Width of a bar's strip at the view's edge.
  static constexpr int kBarThickness = 10;

  // Scrolls `content` along `axes`; along an axis that does not scroll the content takes the
  // view's size. `scheduler` (optional) times the hiding of the bars; it must outlive the view.
  OverlayScrollView(Qt::Orientations axes, QWidget* content, QWidget* parent = nullptr,
                    Scheduler* scheduler = nullptr);
  ~OverlayScrollView() override;

  Qt::Orientations axes() const { return axes_; }
  // The floating bar of an axis (null for an axis that does not scroll).
  QScrollBar* overlayBar(Qt::Orientation orientation) const;

  // Shows the bars that have something to scroll, then hides them after kHideDelay.
  void flashBars();
  // Moves the content without showing the bars: a position the view chose itself, such as the
  // place a chart opens at, is not a scroll the user needs to see.
  void scrollQuietly(Qt::Orientation orientation, int value);

  // Shows, while the bars are hidden too, that a vertical list goes on beyond the view, with a
  // small chevron at the edge it continues past.
  enum class OverflowCue {
    none,
    // The content fades into the window's background under the chevron: for a list that ends
    // after a whole row, where the fade lies over the row's padding.
    fade,
    // A strip along the edge holds the chevron and the content is cut off where the strip
    // begins, so the chevron never lies over text however far the content scrolls.
    strip,
  };
  // Height of the fade, and of the strip.
  static constexpr int kCueHeight = 26;
  static constexpr int kCueStripHeight = 16;
  // None by default.
  void setOverflowCue(OverflowCue cue);
  // Whether the cue shows content continuing above and below the view now.
  bool cueShowsMoreAbove() const;
  bool cueShowsMoreBelow() const;
  // Where the cue draws at the top or bottom edge now, in the view's coordinates; empty where
  // the content does not continue.
  QRect cueRect(Qt::Edge edge) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  class Bar;
  class CueView;

  Bar* makeBar(Qt::Orientation orientation);
  void layoutContent();
  void placeBars();
  void scheduleHide();
  void hideIdleBars();
  void applyBarColours();
  void styleBar(Bar* bar);
  void placeCue();

  Qt::Orientations axes_;
  std::unique_ptr<Scheduler> ownScheduler_;
  Scheduler* scheduler_;
  Bar* vertical_ = nullptr;
  Bar* horizontal_ = nullptr;
  CueView* cue_ = nullptr;
  OverflowCue cueStyle_ = OverflowCue::none;
  TimerId hideTimer_ = 0;
  bool hideScheduled_ = false;
  bool quiet_ = false;
};

}  // namespace qm
