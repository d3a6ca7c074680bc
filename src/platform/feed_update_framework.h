#pragma once
// The update framework of the Linux build: it reads the release feed when asked, and tells. It
// never downloads or runs code, so it never installs; the download page opens in the browser from
// the window the presenter shows. Without a configured feed nothing can be checked.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/app_updater.h"
#include "platform/release_feed.h"

namespace qm {

class FeedUpdateFramework final : public UpdateFramework {
 public:
  // Shows what a check found; calls `closed` once when the user closes that window.
  using Presenter = std::function<void(const ReleaseCheckResult& result,
                                       const std::string& currentVersion,
                                       std::function<void()> closed)>;

  struct Options {
    std::optional<std::string> feedAddress;  // absent: no checks
    std::string currentVersion;
    Presenter present;
    QList<QSslCertificate> extraTrusted = {};
  };

  FeedUpdateFramework(UpdateFrameworkDelegate& delegate, Options options);
  ~FeedUpdateFramework() override { *alive_ = false; }

  void startUpdater() override;
  Observable<bool>& canCheckForUpdates() override { return canCheck_; }
  // Does nothing while a check cannot start (no feed, not started, a check or its window open).
  void checkForUpdates() override;

 private:
  void present(const ReleaseCheckResult& result);
  void updateCanCheck();

  UpdateFrameworkDelegate& delegate_;
  Options options_;
  ReleaseFeedCheck check_;
  bool started_ = false;
  bool busy_ = false;  // a check runs or its window is open
  Observable<bool> canCheck_{false};
  // A window closed after this framework ended tells no one.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qm
