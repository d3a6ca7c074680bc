#pragma once
// The icons of the websites the user blocks, shown by the website rules editor and sent to the
// Chrome extension by the native-messaging host. Each icon is fetched from the website itself over
// HTTPS ("/favicon.ico", then "/apple-touch-icon.png"), its bytes are kept as downloaded in a file
// of the user's cache folder and the decoded image in memory. A success is answered for 7 days, a
// failure for 1 hour; callers asking for a domain while its fetch runs share that fetch. This is
// the website channel's only network traffic.
//
// One instance per process: the application object makes it and owns it, so fetches still running
// end while Qt still runs; the native-messaging host makes its own. Main thread only; no locks.

#include <QByteArray>
#include <QImage>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/date.h"
#include "platform/scheduler.h"

class QNetworkAccessManager;
class QNetworkReply;
class QObject;
class QString;

namespace qm {

// The icon `bytes` hold, or absent: only the raster formats PNG, ICO, JPEG, GIF, BMP and WebP,
// at most `kWebsiteIconMaxBytes`, whose header announces a size each side of which lies in 1 …
// `kWebsiteIconMaxPixels` before any pixel is decoded, and whose decoded image has such a size.
std::optional<QImage> decodeWebsiteIcon(const QByteArray& bytes);

class WebsiteIconCache final {
 public:
  // An icon exactly as the website sent it, and decoded. Both share their data when copied.
  struct Icon {
    QByteArray bytes;
    QImage image;
  };
  // Runs once on the main thread with the icon, or absent when the website has none we accept.
  using Completion = std::function<void(const std::optional<Icon>& icon)>;

  struct Options {
    // Where the cache files are; created 0700 when a file is first written.
    std::filesystem::path directory;
    // Lets requests and redirects reach loopback addresses; only tests set it.
    bool allowLoopback = false;
  };

  // $XDG_CACHE_HOME (else ~/.cache) / "Quillmere/WebsiteIcons".
  static std::filesystem::path defaultDirectory();

  // `clock` and `mainScheduler` (which times the waits for a website) must outlive the cache.
  WebsiteIconCache(const Clock& clock, Scheduler& mainScheduler, Options options);
  // Fetches still running are abandoned; their callers are not answered.
  ~WebsiteIconCache();
  WebsiteIconCache(const WebsiteIconCache&) = delete;
  WebsiteIconCache& operator=(const WebsiteIconCache&) = delete;

  // Answers `completion` with the icon of `domain`, taken exactly as given (callers pass the
  // normalised domains of website rules): from memory, else from a fresh cache file, else from
  // the website. Memory and disk answers, and failures that need no network (a domain that is not
  // a plain host name, or names a local address), come before the call returns.
  void icon(const std::string& domain, Completion completion);

  // Whether a fetch for `domain` runs now.
  bool isFetching(const std::string& domain) const { return pending_.count(domain) != 0; }
  const std::filesystem::path& directory() const { return options_.directory; }

 private:
  struct MemoryEntry {
    std::optional<Icon> icon;  // absent: a remembered failure
    Date expires;
  };
  // The fetch of one domain: its callers, the candidate being tried and that candidate's reply.
  struct Load {
    std::string domain;
    std::vector<Completion> waiters;
    std::size_t candidate = 0;
    QUrl url;  // of the request running now
    int redirects = 0;
    QNetworkReply* reply = nullptr;
    QByteArray body;
    qint64 drained = 0;  // bytes skipped of a refused status's body
    bool headAccepted = false;
    std::optional<TimerId> deadline;  // of the candidate, redirects included
    std::optional<TimerId> idle;      // of the running request, moved on by every arrival
  };

  std::filesystem::path filePath(const std::string& domain) const;
  std::optional<MemoryEntry> freshFileEntry(const std::string& domain, Date now) const;
  void store(const std::string& domain, const QByteArray& bytes) const;

  // Tries candidates from `load.candidate` on; finishes the load when none is left.
  void startCandidate(Load& load);
  bool isFetchable(const QUrl& url) const;
  void send(Load& load, const QUrl& url);
  // (Re)starts the running request's wait for its next data.
  void armIdleTimer(Load& load);
  enum class HeadState {
    read,     // the head is accepted: read the body
    wait,     // no final head yet
    drain,    // an error status: skip the body, the reply fails when it ends
    movedOn,  // a redirect is being followed, or the head was refused and the next candidate runs
  };
  // Judges the running request's head. Once `finished`, only `read` and `movedOn` are returned.
  HeadState acceptHead(Load& load, bool finished);
  void follow(Load& load, const QString& location);
  // Reads what has arrived; false when no body is being read or reading ended the candidate.
  bool readBody(Load& load);
  void replyFinished(Load& load);
  // Ends the running candidate and goes on with the next.
  void failCandidate(Load& load);
  // Lets go of the running request (the reply, not the candidate's deadline).
  void dropReply(Load& load);
  // Lets go of the running request and the candidate's deadline.
  void endRequest(Load& load);
  // Remembers `result`, stores it on disk and answers every caller; `load` is gone afterwards.
  void finish(Load& load, std::optional<Icon> result);

  QNetworkAccessManager& network();

  const Clock& clock_;
  Scheduler& scheduler_;
  Options options_;
  std::unordered_map<std::string, MemoryEntry> memory_;
  std::map<std::string, std::unique_ptr<Load>> pending_;
  std::unique_ptr<QNetworkAccessManager> network_;  // made at the first fetch
  // Receiver of the replies' signals; goes first, so no signal reaches a cache being destroyed.
  std::unique_ptr<QObject> context_;
};

}  // namespace qm
