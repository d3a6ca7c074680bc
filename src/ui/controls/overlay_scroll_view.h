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

  // Height of the vertical overflow cue.
  static constexpr int kCueHeight = 26;
  // Shows, while the bars are hidden too, that a vertical list goes on beyond the view: the
  // content fades into the window's background at the edge it continues past, with a small
  // chevron there. Off by default.
  void setShowsOverflowCue(bool shows);
  // Whether the cue shows content continuing above and below the view now.
  bool cueShowsMoreAbove() const;
  bool cueShowsMoreBelow() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  class Bar;
  class OverflowCue;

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
  OverflowCue* cue_ = nullptr;
  TimerId hideTimer_ = 0;
  bool hideScheduled_ = false;
  bool quiet_ = false;
};

}  // namespace qm
