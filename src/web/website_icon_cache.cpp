#include "web/website_icon_cache.h"

#include <sys/stat.h>

#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QUrl>

#include <algorithm>
#include <array>
#include <utility>

#include "base/files.h"
#include "platform/bundle_info.h"
#include "web/website_icon_rules.h"

namespace qm {

namespace {

// Raster formats only: the SVG reader loads images that a document names by local path.
constexpr std::array<std::string_view, 6> kIconFormats = {"png", "ico", "jpeg", "gif", "bmp",
                                                          "webp"};

// Enough for a 2,048 × 2,048 image at 64 bits per pixel (16-bit PNG), and a bound for a decoder
// whose output is larger than its header said.
constexpr int kDecodeAllocationLimitMegabytes = 64;

// Qt keeps the allocation limit process-wide. Every image decoded in this program is decoded on
// the main thread, so lowering it for one decode and restoring it affects nobody else.
class ScopedAllocationLimit {
 public:
  explicit ScopedAllocationLimit(int megabytes) : previous_(QImageReader::allocationLimit()) {
    QImageReader::setAllocationLimit(megabytes);
  }
  ~ScopedAllocationLimit() { QImageReader::setAllocationLimit(previous_); }
  ScopedAllocationLimit(const ScopedAllocationLimit&) = delete;
  ScopedAllocationLimit& operator=(const ScopedAllocationLimit&) = delete;

 private:
  int previous_;
};

std::optional<Date> modificationDate(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return Date::fromMicrosecondsSince1970(std::int64_t{status.st_mtim.tv_sec} * 1'000'000 +
                                         status.st_mtim.tv_nsec / 1'000);
}

// The statuses that browsers follow to the Location they name.
bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::optional<QImage> decodeWebsiteIcon(const QByteArray& bytes) {
  if (bytes.isEmpty() || static_cast<std::size_t>(bytes.size()) > kWebsiteIconMaxBytes) {
    return std::nullopt;
  }
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  const QByteArray format = reader.format();
  if (std::find(kIconFormats.begin(), kIconFormats.end(), format.toStdString()) ==
      kIconFormats.end()) {
    return std::nullopt;
  }
  // The header's size decides before any pixel memory is allocated.
  const QSize size = reader.size();
  if (!size.isValid() || !isAcceptableIconPixelSize(size.width(), size.height())) {
    return std::nullopt;
  }
  QImage image;
  {
    ScopedAllocationLimit limit(kDecodeAllocationLimitMegabytes);
    image = reader.read();
  }
  if (image.isNull() || !isAcceptableIconPixelSize(image.width(), image.height())) {
    return std::nullopt;
  }
  return image;
}

std::filesystem::path WebsiteIconCache::defaultDirectory() {
  return cacheHomeDirectory() / "Quillmere" / "WebsiteIcons";
}

WebsiteIconCache::WebsiteIconCache(const Clock& clock, Scheduler& mainScheduler, Options options)
    : clock_(clock),
      scheduler_(mainScheduler),
      options_(std::move(options)),
      context_(std::make_unique<QObject>()) {}

WebsiteIconCache::~WebsiteIconCache() {
  for (auto& [domain, load] : pending_) endRequest(*load);
}

void WebsiteIconCache::icon(const std::string& domain, Completion completion) {
  const Date now = clock_.now();
  if (auto it = memory_.find(domain); it != memory_.end() && it->second.expires > now) {
    // A copy: the completion may ask again and change the memory.
    std::optional<Icon> icon = it->second.icon;
    completion(icon);
    return;
  }
  if (auto it = pending_.find(domain); it != pending_.end()) {
    it->second->waiters.push_back(std::move(completion));
    return;
  }
  if (auto entry = freshFileEntry(domain, now)) {
    memory_[domain] = *entry;
    completion(entry->icon);
    return;
  }
  auto load = std::make_unique<Load>();
  load->domain = domain;
  load->waiters.push_back(std::move(completion));
  Load& started = *load;
  pending_.emplace(domain, std::move(load));
  startCandidate(started);
}

std::filesystem::path WebsiteIconCache::filePath(const std::string& domain) const {
  return options_.directory / websiteIconFileName(domain);
}

std::optional<WebsiteIconCache::MemoryEntry> WebsiteIconCache::freshFileEntry(
    const std::string& domain, Date now) const {
  const std::filesystem::path path = filePath(domain);
  auto modified = modificationDate(path);
  if (!modified) return std::nullopt;
  FileReadResult read = readFileCapped(path, kWebsiteIconMaxBytes);
  if (!read) return std::nullopt;
  QByteArray bytes = QByteArray::fromStdString(*read.contents);
  std::optional<QImage> image = decodeWebsiteIcon(bytes);
  const Date expires = websiteIconFreshUntil(*modified, image.has_value());
  if (expires <= now) return std::nullopt;
  MemoryEntry entry{std::nullopt, expires};
  if (image) entry.icon = Icon{std::move(bytes), std::move(*image)};
  return entry;
}

void WebsiteIconCache::store(const std::string& domain, const QByteArray& bytes) const {
  // The answer does not depend on the file: a folder or file that cannot be written only means
  // the next process fetches again. A folder of another user is never written into.
  if (!ensurePrivateDirectory(options_.directory, DirectoryLink::keep)) return;
  writeFileAtomically(filePath(domain), std::string_view(bytes.constData(), bytes.size()), 0600);
}

QNetworkAccessManager& WebsiteIconCache::network() {
  if (!network_) {
    network_ = std::make_unique<QNetworkAccessManager>();
    // Redirects are followed here, hop by hop, so that each target is checked before it is
    // asked. No disk cache is set, so nothing but our own files keeps what was fetched.
    network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  }
  return *network_;
}

void WebsiteIconCache::startCandidate(Load& load) {
  while (load.candidate < kWebsiteIconCandidatePaths.size()) {
    auto url = websiteIconURL(load.domain, kWebsiteIconCandidatePaths[load.candidate]);
    if (url) {
      QUrl address(QString::fromStdString(*url), QUrl::StrictMode);
      if (address.isValid() && isFetchable(address)) {
        load.redirects = 0;
        Load* target = &load;
        load.deadline = scheduler_.postAfter(kWebsiteIconTransferTimeoutSeconds, [this, target] {
          target->deadline.reset();
          failCandidate(*target);
        });
        send(load, address);
        return;
      }
    }
    ++load.candidate;
  }
  finish(load, std::nullopt);
}

bool WebsiteIconCache::isFetchable(const QUrl& url) const {
  return isFetchableIconAddress(url.scheme().toStdString(),
                                url.host(QUrl::FullyEncoded).toStdString(),
                                options_.allowLoopback);
}

void WebsiteIconCache::send(Load& load, const QUrl& url) {
  QNetworkRequest request(url);
  request.setRawHeader("Accept", "image/*");
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  // Websites neither get nor set cookies through us.
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

  load.url = url;
  load.body.clear();
  load.drained = 0;
  load.headAccepted = false;
  QNetworkReply* reply = network().get(request);
  load.reply = reply;
  // Qt would otherwise buffer the body without bound. A whole acceptable body fits, so the
  // pause this causes only ever meets a body that is refused anyway.
  reply->setReadBufferSize(static_cast<qint64>(kWebsiteIconMaxBytes) + 1);
  armIdleTimer(load);

  Load* target = &load;
  QObject::connect(reply, &QNetworkReply::metaDataChanged, context_.get(), [this, target] {
    armIdleTimer(*target);
    acceptHead(*target, false);
  });
  QObject::connect(reply, &QNetworkReply::readyRead, context_.get(), [this, target] {
    armIdleTimer(*target);
    readBody(*target);
  });
  QObject::connect(reply, &QNetworkReply::finished, context_.get(),
                   [this, target] { replyFinished(*target); });
}

void WebsiteIconCache::armIdleTimer(Load& load) {
  if (load.idle) scheduler_.cancel(*load.idle);
  Load* target = &load;
  load.idle = scheduler_.postAfter(kWebsiteIconIdleTimeoutSeconds, [this, target] {
    target->idle.reset();
    failCandidate(*target);
  });
}

WebsiteIconCache::HeadState WebsiteIconCache::acceptHead(Load& load, bool finished) {
  if (load.headAccepted) return HeadState::read;
  QNetworkReply& reply = *load.reply;
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const int code = status.isValid() ? status.toInt() : 0;
  if (isRedirectStatus(code) && reply.hasRawHeader("Location")) {
    follow(load, QString::fromUtf8(reply.rawHeader("Location")));
    return HeadState::movedOn;
  }
  if (!finished && status.isValid()) {
    // Informational heads (and Qt's empty head before the real one) say nothing yet.
    if (code < 200) return HeadState::wait;
    // Qt ends an error status with an error of its own, and warns when the reply was aborted
    // before that. Its body is left to run out (or be cut off), then the reply fails.
    if (code >= 400) return HeadState::drain;
  }

  WebsiteIconResponseHead head;
  if (status.isValid()) head.statusCode = code;
  head.finalScheme = reply.url().scheme().toStdString();
  const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
  if (length.isValid()) head.announcedLength = length.toLongLong();
  if (!isAcceptableIconResponse(head)) {
    failCandidate(load);
    return HeadState::movedOn;
  }
  load.headAccepted = true;
  return HeadState::read;
}

void WebsiteIconCache::follow(Load& load, const QString& location) {
  const QUrl target = load.url.resolved(QUrl(location, QUrl::StrictMode));
  if (++load.redirects > kWebsiteIconMaxRedirects || !target.isValid() || !isFetchable(target)) {
    failCandidate(load);
    return;
  }
  dropReply(load);
  send(load, target);
}

bool WebsiteIconCache::readBody(Load& load) {
  // One byte past the limit is enough to know the body is too large.
  const qint64 limit = static_cast<qint64>(kWebsiteIconMaxBytes) + 1;
  switch (acceptHead(load, false)) {
    case HeadState::read:
      break;
    case HeadState::drain:
      load.drained += load.reply->skip(load.reply->bytesAvailable());
      if (load.drained >= limit) failCandidate(load);
      return false;
    case HeadState::wait:
    case HeadState::movedOn:
      return false;
  }
  while (load.reply->bytesAvailable() > 0 && load.body.size() < limit) {
    QByteArray chunk = load.reply->read(limit - load.body.size());
    if (chunk.isEmpty()) break;
    load.body.append(chunk);
  }
  if (load.body.size() < limit) return true;
  failCandidate(load);
  return false;
}

void WebsiteIconCache::replyFinished(Load& load) {
  if (load.reply->error() != QNetworkReply::NoError) {
    failCandidate(load);
    return;
  }
  // Refused, or a redirect now being followed.
  if (acceptHead(load, true) != HeadState::read) return;
  if (!readBody(load)) return;  // the body was too large
  QByteArray bytes = std::move(load.body);
  std::optional<QImage> image = decodeWebsiteIcon(bytes);
  if (!image) {
    failCandidate(load);
    return;
  }
  endRequest(load);
  finish(load, Icon{std::move(bytes), std::move(*image)});
}

void WebsiteIconCache::dropReply(Load& load) {
  if (load.idle) {
    scheduler_.cancel(*load.idle);
    load.idle.reset();
  }
  if (QNetworkReply* reply = std::exchange(load.reply, nullptr)) {
    QObject::disconnect(reply, nullptr, context_.get(), nullptr);
    if (!reply->isFinished()) reply->abort();
    reply->deleteLater();
  }
  load.body.clear();
}

void WebsiteIconCache::endRequest(Load& load) {
  if (load.deadline) {
    scheduler_.cancel(*load.deadline);
    load.deadline.reset();
  }
  dropReply(load);
}

void WebsiteIconCache::failCandidate(Load& load) {
  endRequest(load);
  ++load.candidate;
  startCandidate(load);
}

void WebsiteIconCache::finish(Load& load, std::optional<Icon> result) {
  const std::string domain = load.domain;
  store(domain, result ? result->bytes : QByteArray());
  const Date now = clock_.now();
  memory_[domain] = MemoryEntry{
      result, now.addingSeconds(result ? kWebsiteIconLifetimeSeconds
                                       : kWebsiteIconFailureLifetimeSeconds)};
  std::vector<Completion> waiters = std::move(load.waiters);
  pending_.erase(domain);  // `load` is gone from here on
  for (const Completion& waiter : waiters) waiter(result);
}

}  // namespace qm
