#include "ui/controls/overlay_scroll_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <string>

#include "platform/manual_scheduler.h"
#include "ui/ui_test.h"

namespace qm {
namespace {

using test::showOffscreen;
using test::UiTest;

// Content that wants to be tall (and, when asked, wide) and notes where it was pressed.
class TallContent final : public QWidget {
 public:
  explicit TallContent(QSize wanted) : wanted_(wanted) {}
  QSize sizeHint() const override { return wanted_; }
  QSize minimumSizeHint() const override { return {0, 0}; }
  QList<QPoint> presses;

 protected:
  void mousePressEvent(QMouseEvent* event) override { presses.append(event->position().toPoint()); }

 private:
  QSize wanted_;
};

class OverlayScrollViewTest : public UiTest {
 protected:
  ManualScheduler scheduler;
};

TEST_F(OverlayScrollViewTest, ContentKeepsTheFullWidthWhileTheBarShows) {
  auto* content = new TallContent(QSize(500, 1000));
  OverlayScrollView view(Qt::Vertical, content, nullptr, &scheduler);
  showOffscreen(view, QSize(300, 200));
  EXPECT_EQ(view.viewport()->width(), 300);
  EXPECT_EQ(content->width(), 300);  // not wider (no horizontal axis), not narrower (no bar room)
  EXPECT_EQ(content->height(), 1000);

  QScrollBar* bar = view.overlayBar(Qt::Vertical);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(view.overlayBar(Qt::Horizontal), nullptr);
  EXPECT_EQ(bar->maximum(), 800);
  EXPECT_EQ(bar->pageStep(), 200);

  view.verticalScrollBar()->setValue(120);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->value(), 120);
  EXPECT_EQ(content->y(), -120);
  // The bar floats over the content's right edge.
  EXPECT_EQ(bar->geometry(), QRect(300 - OverlayScrollView::kBarThickness, 0,
                                   OverlayScrollView::kBarThickness, 200));
  EXPECT_EQ(content->width(), 300);
  EXPECT_EQ(view.viewport()->width(), 300);
}

TEST_F(OverlayScrollViewTest, BarsShowWhileScrollingAndHideAfterAPause) {
  OverlayScrollView view(Qt::Vertical, new TallContent(QSize(100, 1000)), nullptr, &scheduler);
  showOffscreen(view, QSize(300, 200));
  QScrollBar* bar = view.overlayBar(Qt::Vertical);
  EXPECT_FALSE(bar->isVisible());

  view.verticalScrollBar()->setValue(10);
  EXPECT_TRUE(bar->isVisible());
  scheduler.advance(OverlayScrollView::kHideDelay - 0.2);
  // Scrolling again keeps it.
  view.verticalScrollBar()->setValue(20);
  scheduler.advance(0.5);
  EXPECT_TRUE(bar->isVisible());
  scheduler.advance(OverlayScrollView::kHideDelay);
  EXPECT_FALSE(bar->isVisible());

  // Dragging the floating bar scrolls the content.
  bar->setValue(300);
  EXPECT_EQ(view.verticalScrollBar()->value(), 300);
  EXPECT_EQ(view.widget()->y(), -300);
}

TEST_F(OverlayScrollViewTest, NothingToScrollShowsNoBar) {
  OverlayScrollView view(Qt::Vertical, new TallContent(QSize(100, 50)), nullptr, &scheduler);
  showOffscreen(view, QSize(300, 200));
  view.flashBars();
  EXPECT_FALSE(view.overlayBar(Qt::Vertical)->isVisible());
  // The content fills the view.
  EXPECT_EQ(view.widget()->size(), QSize(300, 200));
}

TEST_F(OverlayScrollViewTest, ClicksOutsideTheBarsReachTheContent) {
  auto* content = new TallContent(QSize(100, 1000));
  OverlayScrollView view(Qt::Vertical, content, nullptr, &scheduler);
  showOffscreen(view, QSize(300, 200));

  // Under the hidden bar's strip: the content takes it.
  QTest::mouseClick(view.viewport()->childAt(295, 50), Qt::LeftButton, {}, QPoint(295, 50));
  ASSERT_EQ(content->presses.size(), 1);
  EXPECT_EQ(content->presses.back(), QPoint(295, 50));

  view.verticalScrollBar()->setValue(100);
  ASSERT_TRUE(view.overlayBar(Qt::Vertical)->isVisible());
  EXPECT_EQ(view.childAt(150, 50), content);
  QTest::mouseClick(content, Qt::LeftButton, {}, content->mapFrom(&view, QPoint(150, 50)));
  ASSERT_EQ(content->presses.size(), 2);
  EXPECT_EQ(content->presses.back(), QPoint(150, 150));
  // Over the shown bar, the bar takes it.
  EXPECT_EQ(view.childAt(295, 50), view.overlayBar(Qt::Vertical));
}

TEST_F(OverlayScrollViewTest, BothAxesScrollAWideTallContent) {
  auto* content = new TallContent(QSize(800, 1000));
  OverlayScrollView view(Qt::Horizontal | Qt::Vertical, content, nullptr, &scheduler);
  showOffscreen(view, QSize(300, 200));
  EXPECT_EQ(content->size(), QSize(800, 1000));
  QScrollBar* horizontal = view.overlayBar(Qt::Horizontal);
  ASSERT_NE(horizontal, nullptr);
  EXPECT_EQ(horizontal->maximum(), 500);
  view.flashBars();
  EXPECT_TRUE(horizontal->isVisible());
  EXPECT_TRUE(view.overlayBar(Qt::Vertical)->isVisible());
  // The bars meet without overlapping in the corner.
  EXPECT_EQ(horizontal->geometry().right(), 300 - OverlayScrollView::kBarThickness - 1);
  EXPECT_EQ(view.overlayBar(Qt::Vertical)->geometry().bottom(),
            200 - OverlayScrollView::kBarThickness - 1);
}

TEST_F(OverlayScrollViewTest, ContentThatGrowsIsLaidOutAgain) {
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  auto* block = new QWidget;
  block->setFixedHeight(100);
  layout->addWidget(block);
  OverlayScrollView view(Qt::Vertical, content, nullptr, &scheduler);
  showOffscreen(view, QSize(300, 200));
  EXPECT_EQ(content->height(), 200);
  block->setFixedHeight(600);
  QCoreApplication::processEvents();
  EXPECT_GE(content->height(), 600);
  EXPECT_EQ(content->width(), 300);
  EXPECT_GT(view.overlayBar(Qt::Vertical)->maximum(), 0);
}

TEST_F(OverlayScrollViewTest, WhatLiesBehindTheViewShowsThroughItsContent) {
  QWidget behind;
  behind.setAutoFillBackground(true);
  QPalette red = behind.palette();
  red.setColor(QPalette::Window, Qt::red);
  behind.setPalette(red);
  auto* content = new TallContent(QSize(100, 400));
  auto* view = new OverlayScrollView(Qt::Vertical, content, &behind, &scheduler);
  view->setGeometry(0, 0, 100, 100);
  showOffscreen(behind, QSize(100, 100));

  EXPECT_FALSE(content->autoFillBackground());
  EXPECT_EQ(behind.grab().toImage().pixelColor(50, 50), QColor(Qt::red));
}

// Content that paints itself in one colour.
class PaintedContent final : public QWidget {
 public:
  PaintedContent(QSize wanted, QColor color) : wanted_(wanted), color_(color) {}
  QSize sizeHint() const override { return wanted_; }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), color_); }

 private:
  QSize wanted_;
  QColor color_;
};

// The cue at the top and bottom, at the start, in the middle and at the end of a long content:
// the strip keeps the content out of its edge, where what lies behind the view shows with the
// chevron; the fade lies over the content.
TEST_F(OverlayScrollViewTest, TheOverflowCueShowsWhereTheContentGoesOn) {
  using Cue = OverlayScrollView::OverflowCue;
  struct Case {
    Cue cue;
    int value;
    bool above;
    bool below;
  };
  const Case cases[] = {
      {Cue::strip, 0, false, true},  {Cue::strip, 150, true, true}, {Cue::strip, 300, true, false},
      {Cue::fade, 0, false, true},   {Cue::fade, 150, true, true},  {Cue::fade, 300, true, false},
  };
  for (const Case& c : cases) {
    const std::string name = (c.cue == Cue::strip ? "strip at " : "fade at ") +
                             std::to_string(c.value);
    QWidget behind;
    behind.setAutoFillBackground(true);
    QPalette red = behind.palette();
    red.setColor(QPalette::Window, Qt::red);
    behind.setPalette(red);
    auto* view = new OverlayScrollView(
        Qt::Vertical, new PaintedContent(QSize(100, 500), Qt::blue), &behind, &scheduler);
    view->setOverflowCue(c.cue);
    view->setGeometry(0, 0, 100, 200);
    showOffscreen(behind, QSize(100, 200));
    view->verticalScrollBar()->setValue(c.value);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->cueShowsMoreAbove(), c.above) << name;
    EXPECT_EQ(view->cueShowsMoreBelow(), c.below) << name;

    const int edge = c.cue == Cue::strip ? OverlayScrollView::kCueStripHeight
                                         : OverlayScrollView::kCueHeight;
    const QRect top = view->cueRect(Qt::TopEdge);
    const QRect bottom = view->cueRect(Qt::BottomEdge);
    EXPECT_EQ(top, c.above ? QRect(0, 0, 100, edge) : QRect()) << name;
    EXPECT_EQ(bottom, c.below ? QRect(0, 200 - edge, 100, edge) : QRect()) << name;

    const QImage image = behind.grab().toImage();
    // Beside the chevron, at each edge, and just inside a strip's inner border.
    for (const QRect& cue : {top, bottom}) {
      if (cue.isEmpty()) continue;
      const QColor atEdge = image.pixelColor(5, cue.center().y());
      if (c.cue == Cue::strip) {
        EXPECT_EQ(atEdge, QColor(Qt::red)) << name;
        // The chevron in the strip's middle.
        const QRect chevron(cue.center() - QPoint(6, 4), QSize(13, 9));
        EXPECT_NE(test::farthestPixel(image, chevron, Qt::red), QColor(Qt::red)) << name;
      } else {
        EXPECT_NE(atEdge, QColor(Qt::red)) << name;
        EXPECT_NE(atEdge, QColor(Qt::blue)) << name;
      }
    }
    // The content shows right up to an edge without a cue, and next to a strip.
    const int firstContentRow = top.isEmpty() ? 0 : c.cue == Cue::strip ? edge : 100;
    EXPECT_EQ(image.pixelColor(5, firstContentRow), QColor(Qt::blue)) << name;
    const int lastContentRow = bottom.isEmpty() ? 199 : c.cue == Cue::strip ? 199 - edge : 100;
    EXPECT_EQ(image.pixelColor(5, lastContentRow), QColor(Qt::blue)) << name;
  }
}

}  // namespace
}  // namespace qm
