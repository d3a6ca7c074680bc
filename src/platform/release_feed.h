#pragma once
// The release feed the updater reads: a small JSON object over HTTPS,
//   {"version": "1.4.0", "notes": "What changed…", "downloadPage": "https://…", "critical": false}
// "version" (dot-separated decimal numbers) and "downloadPage" (an https address) are required;
// "notes" and "critical" are optional. Reading the feed only tells what is available: nothing is
// downloaded or run.

#include <QList>
#include <QObject>
#include <QSslCertificate>

#include <compare>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace qm {

struct ReleaseInfo {
  std::string version;
  std::string notes;
  std::string downloadPage;
  bool critical = false;

  bool operator==(const ReleaseInfo&) const = default;
};

// Larger feeds are refused unread.
inline constexpr std::size_t kMaxReleaseFeedBytes = 64 * 1024;

// The numbers of a version such as "1.10.2"; absent unless the text is one or more decimal
// numbers separated by single dots.
std::optional<std::vector<unsigned long>> versionNumbers(std::string_view version);

// Compares two versions number by number, a missing number counting as 0 ("1.2" == "1.2.0").
// Absent when either is not a version.
std::optional<std::strong_ordering> compareVersions(std::string_view left, std::string_view right);

// The release the feed text describes, or the reason it is unusable.
std::variant<ReleaseInfo, std::string> parseReleaseFeed(std::string_view text);

// What one check found.
struct ReleaseCheckResult {
  enum class Kind { newer, upToDate, failed };
  Kind kind = Kind::failed;
  ReleaseInfo latest;  // newer, upToDate: the feed's release
  std::string error;   // failed: why, in a sentence for the user

  bool operator==(const ReleaseCheckResult&) const = default;
};

// Fetches the feed at an https address and compares its version with the running one. Main
// thread; one check at a time per object. Redirects are followed only to https addresses.
class ReleaseFeedCheck {
 public:
  using Completion = std::function<void(const ReleaseCheckResult&)>;

  // `extraTrusted` adds certificate authorities to the system's (tests trust their own).
  explicit ReleaseFeedCheck(QList<QSslCertificate> extraTrusted = {});
  ~ReleaseFeedCheck();
  ReleaseFeedCheck(const ReleaseFeedCheck&) = delete;
  ReleaseFeedCheck& operator=(const ReleaseFeedCheck&) = delete;

  // Calls `done` once, later, on the main thread; not at all when this object ends first. A
  // check started while one runs replaces it (the earlier completion is not called).
  void start(const std::string& feedAddress, const std::string& currentVersion, Completion done);
  bool isRunning() const { return reply_ != nullptr; }

 private:
  void finish(ReleaseCheckResult result);

  QList<QSslCertificate> extraTrusted_;
  std::unique_ptr<QNetworkAccessManager> network_;
  std::unique_ptr<QObject> context_;
  QNetworkReply* reply_ = nullptr;
  std::string currentVersion_;
  Completion done_;
};

}  // namespace qm
