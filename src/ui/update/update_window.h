#pragma once
// The updater's own window: what a check for updates found. "You’re up to date", the new version
// with its release notes and a button that opens the download page in the browser, or why the
// check failed. Nothing is downloaded or installed from here.

#include <QWidget>

#include <functional>
#include <string>

#include "platform/app_updater.h"
#include "platform/release_feed.h"

namespace qm {

class GraphiteButton;
class PaletteLabel;
class Workspace;

class UpdateView : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kWindowTitle = "Software Update";
  static constexpr const char* kNewVersionTitle = "A new version of Quillmere is available";
  static constexpr const char* kUpToDateTitle = "You’re up to date";
  static constexpr const char* kFailedTitle = "Could not check for updates";
  static constexpr const char* kDownloadTitle = "Open Download Page";
  static constexpr const char* kNotNowTitle = "Not Now";
  static constexpr const char* kDoneTitle = "OK";
  static constexpr int kWidth = 440;

  // `openDownloadPage` is given the release's download page.
  UpdateView(const ReleaseCheckResult& result, const std::string& currentVersion,
             std::function<void(const std::string&)> openDownloadPage, QWidget* parent = nullptr);

  // The line under the title: which version is available or newest, or the failure.
  static QString message(const ReleaseCheckResult& result, const std::string& currentVersion);

  PaletteLabel* titleLabel() const { return title_; }
  PaletteLabel* messageLabel() const { return message_; }
  // Null unless a newer version was found, or it has no notes.
  PaletteLabel* notesLabel() const { return notes_; }
  // Null unless a newer version was found.
  GraphiteButton* downloadButton() const { return download_; }
  // "Not Now" beside the download button, else "OK"; closes the window.
  GraphiteButton* closeButton() const { return close_; }


 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PaletteLabel* title_ = nullptr;
  PaletteLabel* message_ = nullptr;
  PaletteLabel* notes_ = nullptr;
  GraphiteButton* download_ = nullptr;
  GraphiteButton* close_ = nullptr;
};

// Shows `result` in a window of its own, deleted on close; `closed` runs once when it closes.
// The download page opens through `workspace`.
UpdateView* showUpdateWindow(const ReleaseCheckResult& result, const std::string& currentVersion,
                             const Workspace& workspace, std::function<void()> closed);

// The application's update framework: the configured release feed (`BundleInfo::releaseFeedURL`),
// the running version, and this window for what a check finds.
AppUpdater::FrameworkFactory desktopUpdateFramework(const Workspace& workspace);

}  // namespace qm
