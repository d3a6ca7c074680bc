// What a blocked application's window shows: the shield's overlay, compact and wide in a window,
// and in full screen, with one section of each kind.

#include <QPainter>
#include <QScrollBar>

#include "gallery/gallery.h"
#include "ui/shield/app_blocking_overlay.h"
#include "ui/controls/brand_icon.h"
#include "ui/controls/overlay_scroll_view.h"

namespace {

using namespace qm;

using Card = AppBlockingPresentation::Card;
using Section = AppBlockingPresentation::Section;

const SessionOpenChoice kInTerminal{SessionOpenTarget::terminal, std::nullopt};
const SessionOpenChoice kInDesktop{SessionOpenTarget::desktop, std::nullopt};
// A working session without a daemon: it cannot be resumed in a terminal while it works.
const SessionOpenChoice kWaitForTask{
    SessionOpenTarget::terminal,
    "Wait for the current task to stop before resuming it in a terminal."};

Card card(std::string id, std::string title, std::string provider,
          std::optional<SessionStatus> status, std::optional<SessionOpenChoice> open) {
  Card result;
  result.id = std::move(id);
  result.title = std::move(title);
  result.provider = std::move(provider);
  result.project = "quillmere";
  result.status = status;
  result.lastActivity = Date::fromSecondsSince1970(1772700000);
  result.open = std::move(open);
  return result;
}

AppBlockingPresentation presentation() {
  Card ignored = card("codex:4", "Run the benchmarks", "Codex CLI", SessionStatus::working,
                      kWaitForTask);
  ignored.ignoredForBlocking = true;
  ignored.accountLabel = "dev@example.com · Personal";
  return AppBlockingPresentation{
      "needsDecision",
      {Section{"needsInput", "Needs Input", true,
               {card("claude:1", "Approve the migration plan", "Claude Code",
                     SessionStatus::needsAttention, std::nullopt),
                card("codex:2", "Which database should the cache use?", "Codex",
                     SessionStatus::needsAttention, kInDesktop)}},
       Section{"recentlyWorking", "Recently Working", false,
               {card("claude:3", "Fix the flaky upload test", "Claude Code",
                     SessionStatus::completed, kInTerminal)}},
       Section{"inactive", "Inactive", false,
               {card("codex:5", "Sketch the settings window", "Codex", std::nullopt,
                     kInTerminal)}},
       Section{"working", "Working", false, {ignored}}}};
}

// A stand-in for a blocked application's icon.
QImage applicationIcon() {
  QImage image(44, 44, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0xE0, 0x6C, 0x2B));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QRectF(2, 2, 40, 40));
  return image;
}

AppBlockingOverlay* overlay(gallery::Context& context, QSize size, bool fullScreen,
                            bool withIcon) {
  ShieldOverlayContent content;
  content.appName = "Video Player";
  if (withIcon) content.appIcon = applicationIcon();
  content.presentation = presentation();
  content.isFullScreen = fullScreen;
  content.icon = [](std::string_view provider) -> std::optional<QImage> {
    // The Claude sessions show an icon; the Codex ones the "terminal" symbol.
    if (provider.starts_with("Claude")) return BrandIcon::image(56);
    return std::nullopt;
  };
  content.openSession = [](const std::string&) {};
  content.exitFullScreen = [] {};
  auto* view = new AppBlockingOverlay(std::move(content), nullptr, &context.scheduler);
  view->setFixedSize(size);
  return view;
}

// `view` scrolled halfway down its column, however often its range changes while it is laid
// out: strips show at both edges.
QWidget* scrolledHalfway(AppBlockingOverlay* view) {
  QScrollBar* bar = view->scrollView()->verticalScrollBar();
  QObject::connect(bar, &QScrollBar::rangeChanged, view, [view](int, int maximum) {
    view->scrollView()->scrollQuietly(Qt::Vertical, maximum / 2);
  });
  return view;
}

std::vector<gallery::Control> appBlockingControls(gallery::Context& context) {
  return {
      {"app-blocking-overlay-wide",
       [&context] { return overlay(context, QSize(760, 1180), false, true); }},
      {"app-blocking-overlay-compact",
       [&context] { return overlay(context, QSize(480, 1420), false, false); }},
      {"app-blocking-overlay-full-screen",
       [&context] { return overlay(context, QSize(1024, 1180), true, true); }},
      // Small windows: the sessions go on below the heading (400 × 400), the brand row gives way
      // (400 × 240), the heading leads alone (200 × 150), and the heading itself scrolls
      // (150 × 100), shown at the top and halfway down.
      {"app-blocking-overlay-small",
       [&context] { return overlay(context, QSize(400, 400), false, true); }},
      {"app-blocking-overlay-short",
       [&context] { return overlay(context, QSize(400, 240), false, true); }},
      {"app-blocking-overlay-smallest",
       [&context] { return overlay(context, QSize(200, 150), false, true); }},
      {"app-blocking-overlay-tiny",
       [&context] { return overlay(context, QSize(150, 100), false, true); }},
      {"app-blocking-overlay-tiny-scrolled",
       [&context] { return scrolledHalfway(overlay(context, QSize(150, 100), false, true)); }},
  };
}

const gallery::Registration registration("app-blocking", appBlockingControls);

}  // namespace
