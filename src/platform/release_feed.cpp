/*
 * Fetches a small JSON document over https, reads a release from it and tells the caller whether
 * that release is newer than the running version. start() sends the request and ties the reply's
 * signals to a fresh context object; the handlers watch size and redirects, and once the reply
 * ends its body goes through parseReleaseFeed and compareVersions. Each outcome reported to the
 * caller passes through finish(), which takes the context, reply and completion out of the object
 * before calling back. start() and the destructor silence an earlier check by deleting its context
 * before aborting its reply.
 */
#include "platform/release_feed.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>

#include <charconv>
#include <utility>

#include "platform/bundle_info.h"

namespace qm {

// Cuts at each dot and requires from_chars to consume the whole part, so "1.2b", "1..2", "1." and
// a number too big for unsigned long all yield nothing. Empty text fails too, since its single
// part is empty.
std::optional<std::vector<unsigned long>> versionNumbers(std::string_view version) {
  std::vector<unsigned long> numbers;
  std::size_t position = 0;
  while (true) {
    std::size_t end = version.find('.', position);
    std::string_view part = version.substr(position, end == std::string_view::npos
                                                         ? std::string_view::npos
                                                         : end - position);
    unsigned long number = 0;
    auto [stop, error] = std::from_chars(part.data(), part.data() + part.size(), number);
    if (part.empty() || error != std::errc() || stop != part.data() + part.size()) {
      return std::nullopt;
    }
    numbers.push_back(number);
    if (end == std::string_view::npos) return numbers;
    position = end + 1;
  }
}

// Numbers compare as values, not as text: 1.10 against 1.9 differs at the second number, and 10 >
// 9 makes the left one greater.
std::optional<std::strong_ordering> compareVersions(std::string_view left,
                                                    std::string_view right) {
  auto a = versionNumbers(left);
  auto b = versionNumbers(right);
  if (!a || !b) return std::nullopt;
  for (std::size_t i = 0; i < std::max(a->size(), b->size()); ++i) {
    unsigned long x = i < a->size() ? (*a)[i] : 0;
    unsigned long y = i < b->size() ? (*b)[i] : 0;
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

std::variant<ReleaseInfo, std::string> parseReleaseFeed(std::string_view text) {
  if (text.size() > kMaxReleaseFeedBytes) return std::string("The release feed is too large.");
  QJsonParseError error{};
  QJsonDocument document = QJsonDocument::fromJson(
      QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    return std::string("The release feed is not valid JSON.");
  }
  const QJsonObject feed = document.object();
  ReleaseInfo release;
  // A missing or non-string member reads as an empty string, which versionNumbers rejects, so
  // neither case needs a check of its own.
  release.version = feed.value(QStringLiteral("version")).toString().toStdString();
  if (!versionNumbers(release.version)) {
    return std::string("The release feed names no valid version.");
  }
  release.downloadPage = feed.value(QStringLiteral("downloadPage")).toString().toStdString();
  if (!isHttpsAddress(release.downloadPage)) {
    return std::string("The release feed names no https download page.");
  }
  const QJsonValue notes = feed.value(QStringLiteral("notes"));
  // Absent and null both count as left out and give empty notes; another type, such as a number,
  // refuses the whole feed.
  if (!notes.isUndefined() && !notes.isNull() && !notes.isString()) {
    return std::string("The release feed's notes are not text.");
  }
  release.notes = notes.toString().toStdString();
  const QJsonValue critical = feed.value(QStringLiteral("critical"));
  if (!critical.isUndefined() && !critical.isNull() && !critical.isBool()) {
    return std::string("The release feed's critical mark is not true or false.");
  }
  release.critical = critical.toBool(false);
  return release;
}

ReleaseFeedCheck::ReleaseFeedCheck(QList<QSslCertificate> extraTrusted)
    : extraTrusted_(std::move(extraTrusted)) {}

ReleaseFeedCheck::~ReleaseFeedCheck() {
  // Dropping the context disconnects the reply first, so its abort calls nothing.
  context_.reset();
  if (reply_) {
    reply_->abort();
    reply_->deleteLater();
  }
}

void ReleaseFeedCheck::start(const std::string& feedAddress, const std::string& currentVersion,
                             Completion done) {
  context_.reset();
  if (QNetworkReply* old = std::exchange(reply_, nullptr)) {
    old->abort();
    old->deleteLater();
  }
  currentVersion_ = currentVersion;
  done_ = std::move(done);
  // One context per check: it receives the reply's signals and the queued failure below, so
  // resetting it also drops a failure that has not been delivered yet.
  context_ = std::make_unique<QObject>();
  if (!isHttpsAddress(feedAddress)) {
    // Answer later, like every other outcome.
    QMetaObject::invokeMethod(context_.get(), [this] {
      finish({ReleaseCheckResult::Kind::failed, {}, "The release feed is not an https address."});
    }, Qt::QueuedConnection);
    return;
  }
  if (!network_) {
    network_ = std::make_unique<QNetworkAccessManager>();
    network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
  }
  QNetworkRequest request(QUrl(QString::fromStdString(feedAddress)));
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  if (!extraTrusted_.isEmpty()) tls.addCaCertificates(extraTrusted_);
  request.setSslConfiguration(tls);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  // Milliseconds without progress, not a cap on the whole transfer. A stalled reply is aborted and
  // reaches the finished handler as an error.
  request.setTransferTimeout(30'000);
  reply_ = network_->get(request);
  QNetworkReply* reply = reply_;
  // Nothing is read from the reply until it finishes, so bytesAvailable() counts everything
  // received so far. The declared length lets a large feed be refused before its body arrives; the
  // byte count covers a missing or understated length. 65536 bytes pass, 65537 do not. When this
  // returns true, finish() has already run and the caller must stop.
  auto tooLarge = [this, reply] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (reply->bytesAvailable() > static_cast<qint64>(kMaxReleaseFeedBytes) ||
        (length.isValid() && length.toLongLong() > static_cast<qint64>(kMaxReleaseFeedBytes))) {
      finish({ReleaseCheckResult::Kind::failed, {}, "The release feed is too large."});
      return true;
    }
    return false;
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, context_.get(), tooLarge);
  QObject::connect(reply, &QNetworkReply::readyRead, context_.get(), tooLarge);
  QObject::connect(reply, &QNetworkReply::redirected, context_.get(), [this](const QUrl& to) {
    if (to.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0) {
      finish({ReleaseCheckResult::Kind::failed, {}, "The release feed moved to an address that is not https."});
    }
  });
  QObject::connect(reply, &QNetworkReply::finished, context_.get(), [this, reply, tooLarge] {
    if (tooLarge()) return;
    if (reply->error() != QNetworkReply::NoError) {
      finish({ReleaseCheckResult::Kind::failed, {},
              "Could not read the release feed: " + reply->errorString().toStdString()});
      return;
    }
    const QByteArray body = reply->readAll();
    auto parsed = parseReleaseFeed(std::string_view(body.constData(), body.size()));
    if (auto* error = std::get_if<std::string>(&parsed)) {
      finish({ReleaseCheckResult::Kind::failed, {}, *error});
      return;
    }
    ReleaseInfo latest = std::get<ReleaseInfo>(std::move(parsed));
    // parseReleaseFeed has already accepted the feed's version, so an absent order can only come
    // from currentVersion_.
    auto order = compareVersions(latest.version, currentVersion_);
    // A running version that is no version at all (a development build) is offered the release.
    bool newer = !order || *order == std::strong_ordering::greater;
    finish({newer ? ReleaseCheckResult::Kind::newer : ReleaseCheckResult::Kind::upToDate,
            std::move(latest), {}});
  });
}

void ReleaseFeedCheck::finish(ReleaseCheckResult result) {
  auto context = std::move(context_);  // later signals of this reply are dropped
  if (QNetworkReply* reply = std::exchange(reply_, nullptr)) {
    // The context is still alive here, and abort() emits finished at once; without the disconnect
    // that handler would run and enter finish() again.
    if (context) QObject::disconnect(reply, nullptr, context.get(), nullptr);
    if (!reply->isFinished()) reply->abort();
    reply->deleteLater();
  }
  // The context, reply and completion are all out of the members before the call, so the
  // completion may call start() again without its new check being overwritten.
  Completion done = std::exchange(done_, {});
  // The context may be the sender of the signal being handled: delete it once control returns.
  if (context) context.release()->deleteLater();
  if (done) done(result);
}

}  // namespace qm
