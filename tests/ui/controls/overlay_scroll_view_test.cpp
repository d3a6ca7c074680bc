#include "ui/controls/overlay_scroll_view.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qm
