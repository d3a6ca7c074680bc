/*
 * Scrolls a content widget with QScrollArea's own bars hidden but still holding range and
 * position, while floating copies on top show and change them. Resizes and layout requests lead to
 * layoutContent, which sizes the content and then refreshes the bars and the cue. Scrolling or the
 * pointer's arrival marks the bars active and starts a timer; when it fires, only a hovered or
 * dragged bar stays active. A bar shows when it is active and has something to scroll.
 */
#include "ui/controls/overlay_scroll_view.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>

#include "platform/qt_scheduler.h"
#include "ui/appearance/appearance_state.h"
#include "ui/controls/palette.h"

namespace qm {

// A floating bar mirrors the hidden bar that QScrollArea keeps for the axis.
class OverlayScrollView::Bar final : public QScrollBar {
 public:
  // The two bars are linked both ways: dragging the floating one moves the content, and other
  // scrolling moves the floating one. The loop ends by itself because valueChanged is emitted only
  // when the value differs. The first sync comes before the links, so building a bar cannot move
  // the content.
  Bar(Qt::Orientation orientation, QScrollBar* mirrored, QAbstractScrollArea* view)
      : QScrollBar(orientation, view), mirrored_(mirrored), view_(view) {
    setAttribute(Qt::WA_Hover);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
    sync();
    connect(mirrored_, &QScrollBar::rangeChanged, this, [this] { sync(); });
    connect(mirrored_, &QScrollBar::valueChanged, this, &QScrollBar::setValue);
    connect(this, &QScrollBar::valueChanged, mirrored_, &QScrollBar::setValue);
  }

  // The range is set before the value, since setValue clamps to the range in force and an old,
  // shorter one would cut the position off.
  void sync() {
    setRange(mirrored_->minimum(), mirrored_->maximum());
    // A page is the visible extent, as for the mirrored bar, which may learn it only after its
    // range changed.
    QSize visible = view_->viewport()->size();
    setPageStep(orientation() == Qt::Vertical ? visible.height() : visible.width());
    setSingleStep(mirrored_->singleStep());
    setValue(mirrored_->value());
  }

  bool hasRange() const { return maximum() > minimum(); }
  bool active = false;  // recently scrolled or hovered
  bool styled = false;  // has the current colours' style sheet

 private:
  QScrollBar* mirrored_;
  QAbstractScrollArea* view_;
};

// Drawn over the viewport's top and bottom edges; takes no clicks.
class OverlayScrollView::CueView final : public QWidget {
 public:
  CueView(OverflowCue style, QWidget* parent) : QWidget(parent), style_(style) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }
  void setMore(bool above, bool below) {
    // This runs on every scroll step, so an unchanged state skips the repaint.
    if (above == above_ && below == below_) return;
    above_ = above;
    below_ = below;
    update();
  }
  int edgeHeight() const { return style_ == OverflowCue::fade ? kCueHeight : kCueStripHeight; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int edge = edgeHeight();
    const bool fades = style_ == OverflowCue::fade;
    const QColor solid = Palette::background();
    // Keeping the background's own red, green and blue at zero alpha means that only the opacity
    // changes along the gradient.
    QColor clear = solid;
    clear.setAlpha(0);
    // Goes from clear at `from` to solid at `to`. The top edge passes the pair in descending
    // order, which turns the gradient round, and the smaller of the two is the rectangle's top.
    // With an edge of 26 and a height of 200, the bottom call fills from 174 to 200.
    auto fade = [&](int from, int to) {
      QLinearGradient gradient(0, from, 0, to);
      gradient.setColorAt(0, clear);
      gradient.setColorAt(1, solid);
      painter.fillRect(QRect(0, std::min(from, to), width(), edge), gradient);
    };
    // y grows downwards, so a positive rise puts the tip 6 pixels below the ends of the arms and a
    // negative one puts it 6 above.
    auto chevron = [&](qreal y, bool down) {
      const qreal x = width() / 2.0;
      const qreal half = 5;
      const qreal rise = down ? 3 : -3;
      QPainterPath path;
      path.moveTo(x - half, y - rise);
      path.lineTo(x, y + rise);
      path.lineTo(x + half, y - rise);
      painter.strokePath(path, QPen(Palette::secondaryText(), 1.6, Qt::SolidLine, Qt::RoundCap,
                                    Qt::RoundJoin));
    };
    // The fade's chevron sits nearer the edge, where the fade is densest; the strip's in its
    // middle.
    const qreal inset = fades ? edge / 2.0 - 2 : edge / 2.0;
    // The chevron's centre lies 11 pixels from the edge for a fade of 26, and 8 for a strip of 16.
    if (above_) {
      if (fades) fade(edge, 0);
      chevron(inset, false);
    }
    if (below_) {
      if (fades) fade(height() - edge, height());
      chevron(height() - inset, true);
    }
  }

 private:
  OverflowCue style_;
  bool above_ = false;
  bool below_ = false;
};

OverlayScrollView::OverlayScrollView(Qt::Orientations axes, QWidget* content, QWidget* parent,
                                     Scheduler* scheduler)
    : QScrollArea(parent), axes_(axes), scheduler_(scheduler) {
  // Without a scheduler from the caller the view makes and owns one; the rest of the code uses
  // scheduler_ in either case.
  if (!scheduler_) {
    ownScheduler_ = std::make_unique<QtScheduler>();
    scheduler_ = ownScheduler_.get();
  }
  setFrameShape(QFrame::NoFrame);
  // layoutContent alone decides the content's size, so QScrollArea must not resize it as well.
  setWidgetResizable(false);
  // The bars QScrollArea would lay out beside the viewport are never shown; floating ones
  // mirror them.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  if (axes_ & Qt::Vertical) vertical_ = makeBar(Qt::Vertical);
  if (axes_ & Qt::Horizontal) horizontal_ = makeBar(Qt::Horizontal);
  applyBarColours();
  connect(&AppearanceState::shared(), &AppearanceState::changed, this,
          &OverlayScrollView::applyBarColours);
  if (content) {
    setWidget(content);
    // QScrollArea::setWidget makes the content fill its background; it draws on whatever lies
    // behind the view instead.
    content->setAutoFillBackground(false);
    // A change in the content's layout is announced to the content, not to this view; the filter
    // picks it up so that the content gets its new size.
    content->installEventFilter(this);
  }
  layoutContent();
}

// A pending hide holds a pointer to this view, so it must be cancelled before the view goes. An
// owned scheduler is still alive here, as members are destroyed after this body.
OverlayScrollView::~OverlayScrollView() {
  if (hideScheduled_) scheduler_->cancel(hideTimer_);
}

OverlayScrollView::Bar* OverlayScrollView::makeBar(Qt::Orientation orientation) {
  QScrollBar* mirrored =
      orientation == Qt::Vertical ? verticalScrollBar() : horizontalScrollBar();
  // The bar is a child of the view, not of the viewport, so the mask that a strip cue sets on the
  // viewport does not clip it.
  auto* bar = new Bar(orientation, mirrored, this);
  bar->hide();
  bar->installEventFilter(this);
  // Every change of position, by wheel, keys, dragging or code, shows the bars for a while.
  connect(mirrored, &QScrollBar::valueChanged, this, [this] {
    if (!quiet_) flashBars();
  });
  return bar;
}

QScrollBar* OverlayScrollView::overlayBar(Qt::Orientation orientation) const {
  return orientation == Qt::Vertical ? static_cast<QScrollBar*>(vertical_)
                                     : static_cast<QScrollBar*>(horizontal_);
}

// setValue signals the change before it returns, so the flag covers just this one move. The
// floating bar still follows, through its own connection.
void OverlayScrollView::scrollQuietly(Qt::Orientation orientation, int value) {
  quiet_ = true;
  (orientation == Qt::Vertical ? verticalScrollBar() : horizontalScrollBar())->setValue(value);
  quiet_ = false;
}

void OverlayScrollView::applyBarColours() {
  // Style sheets are costly to apply; a bar gets its own when it is first shown.
  for (Bar* bar : {vertical_, horizontal_}) {
    if (bar) bar->styled = false;
  }
  // A bar already showing needs the new colours at once; placeBars styles the other when it next
  // shows it.
  for (Bar* bar : {vertical_, horizontal_}) {
    if (bar && !bar->isHidden()) styleBar(bar);
  }
}

void OverlayScrollView::styleBar(Bar* bar) {
  QColor thumb = Palette::secondaryText();
  QString colour = QStringLiteral("rgba(%1,%2,%3,0.55)")
                       .arg(thumb.red())
                       .arg(thumb.green())
                       .arg(thumb.blue());
  QString sheet = QStringLiteral(
                      "QScrollBar { background: transparent; border: none; margin: 2px; }"
                      "QScrollBar:vertical { width: %1px; }"
                      "QScrollBar:horizontal { height: %1px; }"
                      "QScrollBar::handle { background: %2; border-radius: 3px; }"
                      "QScrollBar::handle:vertical { min-height: 24px; }"
                      "QScrollBar::handle:horizontal { min-width: 24px; }"
                      "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; "
                      "border: none; background: none; }"
                      "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
                      .arg(kBarThickness)
                      .arg(colour);
  bar->setStyleSheet(sheet);
  bar->styled = true;
}

// A scrolling axis gets the larger of the view's extent and what the content asks for. Width is
// settled first because the height of wrapped text depends on it. In a viewport of 300 by 400 that
// scrolls vertically, content asking for 900 at width 300 becomes 300 by 900, which leaves 500 to
// scroll.
void OverlayScrollView::layoutContent() {
  QWidget* content = widget();
  if (!content) return;
  QSize area = viewport()->size();
  QSize hint = content->sizeHint().expandedTo(content->minimumSizeHint());
  int width = area.width();
  if (axes_ & Qt::Horizontal) width = std::max(width, hint.width());
  int height = area.height();
  if (axes_ & Qt::Vertical) {
    int wanted = content->hasHeightForWidth() ? content->heightForWidth(width) : hint.height();
    height = std::max(height, std::max(wanted, content->minimumSizeHint().height()));
  }
  content->resize(width, height);
  // The viewport may have changed size without a change of range, so no signal would have updated
  // the page step.
  for (Bar* bar : {vertical_, horizontal_}) {
    if (bar) bar->sync();
  }
  placeBars();
  placeCue();
}

// Visibility is settled before geometry, because each bar gives up 10 pixels at the shared corner
// only when both are visible.
void OverlayScrollView::placeBars() {
  for (Bar* bar : {vertical_, horizontal_}) {
    if (!bar) continue;
    const bool shown = bar->active && bar->hasRange();
    if (shown && !bar->styled) styleBar(bar);
    bar->setVisible(shown);
  }
  QRect area = viewport()->geometry();
  bool bothShown = vertical_ && horizontal_ && vertical_->isVisible() && horizontal_->isVisible();
  int corner = bothShown ? kBarThickness : 0;
  if (vertical_) {
    // QRect::right() is left + width - 1, hence the added 1: in an area 300 wide starting at 0,
    // the bar covers 290 to 299.
    vertical_->setGeometry(area.right() + 1 - kBarThickness, area.top(), kBarThickness,
                           area.height() - corner);
    vertical_->raise();
  }
  if (horizontal_) {
    horizontal_->setGeometry(area.left(), area.bottom() + 1 - kBarThickness,
                             area.width() - corner, kBarThickness);
    horizontal_->raise();
  }
}

// A change of style rebuilds the cue. Deleting the old one also drops its connections, since it is
// their context object. The mask is cleared here because placeCue touches it only for a strip, so
// a strip's mask would otherwise outlast it.
void OverlayScrollView::setOverflowCue(OverflowCue cue) {
  if (cue == cueStyle_) return;
  cueStyle_ = cue;
  delete cue_;
  cue_ = nullptr;
  viewport()->clearMask();
  if (cue == OverflowCue::none) return;
  cue_ = new CueView(cue, this);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, cue_, [this] { placeCue(); });
  connect(verticalScrollBar(), &QScrollBar::rangeChanged, cue_, [this] { placeCue(); });
  connect(&AppearanceState::shared(), &AppearanceState::changed, cue_,
          [this] { cue_->update(); });
  cue_->show();
  placeCue();
}

bool OverlayScrollView::cueShowsMoreAbove() const {
  return cue_ && verticalScrollBar()->value() > verticalScrollBar()->minimum();
}

bool OverlayScrollView::cueShowsMoreBelow() const {
  return cue_ && verticalScrollBar()->value() < verticalScrollBar()->maximum();
}

QRect OverlayScrollView::cueRect(Qt::Edge edge) const {
  const bool shows = edge == Qt::TopEdge ? cueShowsMoreAbove()
                     : edge == Qt::BottomEdge ? cueShowsMoreBelow()
                                              : false;
  if (!shows) return {};
  const QRect area = viewport()->geometry();
  // A viewport 12 pixels high gets a cue rectangle of 12, not one that reaches past it.
  const int height = std::min(cue_->edgeHeight(), area.height());
  return edge == Qt::TopEdge ? QRect(area.left(), area.top(), area.width(), height)
                             : QRect(area.left(), area.bottom() + 1 - height, area.width(), height);
}

void OverlayScrollView::placeCue() {
  if (!cue_) return;
  cue_->setGeometry(viewport()->geometry());
  cue_->setMore(cueShowsMoreAbove(), cueShowsMoreBelow());
  if (cueStyle_ == OverflowCue::strip) {
    // The content is cut off where a strip begins: what lies behind the view shows there.
    QRegion shown(viewport()->rect());
    for (Qt::Edge edge : {Qt::TopEdge, Qt::BottomEdge}) {
      // cueRect answers in the view's coordinates while a mask uses the viewport's, hence the
      // shift. With a viewport 400 high and more content only below, rows 0 to 383 stay visible.
      shown -= cueRect(edge).translated(-viewport()->pos());
    }
    if (shown == QRegion(viewport()->rect())) {
      viewport()->clearMask();
    } else {
      viewport()->setMask(shown);
    }
  }
  cue_->raise();
  // The bars stay above the cue.
  for (Bar* bar : {vertical_, horizontal_}) {
    if (bar) bar->raise();
  }
}

// Both bars are marked even when one axis moved; placeBars keeps a bar without a range hidden.
void OverlayScrollView::flashBars() {
  for (Bar* bar : {vertical_, horizontal_}) {
    if (bar) bar->active = true;
  }
  placeBars();
  scheduleHide();
}

void OverlayScrollView::scheduleHide() {
  // Each call restarts the pause, so during steady scrolling the bars hide 1.2 seconds after the
  // last step.
  if (hideScheduled_) scheduler_->cancel(hideTimer_);
  hideScheduled_ = true;
  hideTimer_ = scheduler_->postAfter(kHideDelay, [this] {
    // The timer has fired and its id is spent; clearing the flag keeps later calls from cancelling
    // it.
    hideScheduled_ = false;
    hideIdleBars();
  });
}

// No new timer starts for a bar that stays: its Leave event or the next scroll does that.
void OverlayScrollView::hideIdleBars() {
  for (Bar* bar : {vertical_, horizontal_}) {
    // A bar under the pointer or being dragged stays.
    if (bar) bar->active = bar->underMouse() || bar->isSliderDown();
  }
  placeBars();
}

// Events are only observed here and go on to the base class, which updates the hidden bars' ranges
// when the content is resized.
bool OverlayScrollView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == widget() && event->type() == QEvent::LayoutRequest) {
    layoutContent();
  } else if ((watched == vertical_ || watched == horizontal_) &&
             event->type() == QEvent::Leave) {
    scheduleHide();
  }
  return QScrollArea::eventFilter(watched, event);
}

void OverlayScrollView::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  layoutContent();
}

bool OverlayScrollView::viewportEvent(QEvent* event) {
  // The pointer arriving over the view shows where it can scroll.
  if (event->type() == QEvent::Enter) flashBars();
  return QScrollArea::viewportEvent(event);
}

}  // namespace qm
