/*
 * Presents the outcome of an update check in a small window and connects that window to the
 * updater. The framework factory builds a FeedUpdateFramework and gives it a presenter; for a
 * result, the presenter calls showUpdateWindow, which creates a view that frees itself on close
 * and reports back through a callback. The view is filled once, in its constructor, from the
 * result's kind, and has no way to switch to another result. The workspace is held by reference
 * throughout, so it must outlive the factory, the framework and any open window.
 */
#include "ui/update/update_window.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <utility>

#include "platform/bundle_info.h"
#include "platform/feed_update_framework.h"
#include "ui/controls/browser_link.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/palette.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/text_styles.h"

namespace qm {

UpdateView::UpdateView(const ReleaseCheckResult& result, const std::string& currentVersion,
                       std::function<void(const std::string&)> openDownloadPage, QWidget* parent)
    : QWidget(parent) {
  setWindowTitle(QString::fromUtf8(kWindowTitle));
  setFixedWidth(kWidth);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 22, 24, 20);
  layout->setSpacing(10);

  // Failure is the default, so a kind that neither test below matches still gets a title.
  const char* title = kFailedTitle;
  if (result.kind == ReleaseCheckResult::Kind::newer) title = kNewVersionTitle;
  if (result.kind == ReleaseCheckResult::Kind::upToDate) title = kUpToDateTitle;
  title_ = new PaletteLabel(QString::fromUtf8(title), styleFont(TextStyle::title3),
                            Palette::primaryText, this);
  title_->setWordWrap(true);
  layout->addWidget(title_);
  message_ = new PaletteLabel(message(result, currentVersion), styleFont(TextStyle::body),
                              Palette::secondaryText, this);
  message_->setWordWrap(true);
  layout->addWidget(message_);

  const bool newer = result.kind == ReleaseCheckResult::Kind::newer;
  if (newer && !result.latest.notes.empty()) {
    // Plain text: the feed's notes never become markup or links.
    notes_ = new PaletteLabel(QString::fromStdString(result.latest.notes),
                              styleFont(TextStyle::callout), Palette::primaryText, this);
    notes_->setTextFormat(Qt::PlainText);
    notes_->setWordWrap(true);
    layout->addSpacing(4);
    layout->addWidget(notes_);
  }

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  // Exactly one button gets true as its second argument: this one when it stands alone, the
  // download button when both are there.
  close_ = new GraphiteButton(QString::fromUtf8(newer ? kNotNowTitle : kDoneTitle), !newer, this);
  buttons->addWidget(close_);
  connect(close_, &QAbstractButton::clicked, this, [this] { window()->close(); });
  if (newer) {
    download_ = new GraphiteButton(QString::fromUtf8(kDownloadTitle), true, this);
    buttons->addWidget(download_);
    // The page is copied into the handler because `result` is only a reference and may be gone by
    // the time of the click.
    connect(download_, &QAbstractButton::clicked, this,
            [this, open = std::move(openDownloadPage), page = result.latest.downloadPage] {
              // Calling an empty std::function throws, so a view made without a callback just
              // closes.
              if (open) open(page);
              window()->close();
            });
  }
  layout->addSpacing(6);
  layout->addLayout(buttons);
}

QString UpdateView::message(const ReleaseCheckResult& result, const std::string& currentVersion) {
  const QString latest = QString::fromStdString(result.latest.version);
  const QString current = QString::fromStdString(currentVersion);
  switch (result.kind) {
    case ReleaseCheckResult::Kind::newer:
      // Both values go in with one arg call, so a "%2" inside a version string would not be
      // replaced in turn. Latest 2.1 and current 2.0 give "Quillmere 2.1 is available — you have
      // 2.0."
      return QStringLiteral("Quillmere %1 is available — you have %2.").arg(latest, current);
    case ReleaseCheckResult::Kind::upToDate:
      return QStringLiteral("Quillmere %1 is the newest version available.").arg(current);
    case ReleaseCheckResult::Kind::failed:
      break;
  }
  return QString::fromStdString(result.error);
}

void UpdateView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Palette::background());
}

UpdateView* showUpdateWindow(const ReleaseCheckResult& result, const std::string& currentVersion,
                             const Workspace& workspace, std::function<void()> closed) {
  auto* view = new UpdateView(result, currentVersion, [&workspace](const std::string& page) {
    openInBrowser(workspace, page);
  });
  // The view has no parent, so closing it is what frees it; the returned pointer must not be used
  // after that.
  view->setAttribute(Qt::WA_DeleteOnClose);
  // The view is already being destroyed when this runs, so the handler captures the callback alone
  // and never touches the view.
  QObject::connect(view, &QObject::destroyed, [closed = std::move(closed)] {
    if (closed) closed();
  });
  view->show();
  view->raise();
  view->activateWindow();
  return view;
}

AppUpdater::FrameworkFactory desktopUpdateFramework(const Workspace& workspace) {
  return [&workspace](UpdateFrameworkDelegate& delegate) -> std::unique_ptr<UpdateFramework> {
    // The feed URL and version are read when the factory is run, not when it is made.
    FeedUpdateFramework::Options options{
        BundleInfo::releaseFeedURL(), BundleInfo::version(),
        [&workspace](const ReleaseCheckResult& result, const std::string& currentVersion,
                     std::function<void()> closed) {
          showUpdateWindow(result, currentVersion, workspace, std::move(closed));
        }};
    return std::make_unique<FeedUpdateFramework>(delegate, std::move(options));
  };
}

}  // namespace qm
