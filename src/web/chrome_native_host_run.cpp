// The host role at run time: the browser's pipes, the reader and poller threads, the main thread's
// event loop and the request handlers.

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/json.h"
#include "platform/bundle_info.h"
#include "platform/logging.h"
#include "platform/qt_scheduler.h"
#include "platform/workspace.h"
#include "web/chrome_native_host.h"
#include "web/first_block_receipt.h"
#include "web/icon_data_url.h"
#include "web/native_messaging_stream.h"
#include "web/website_icon_cache.h"

namespace qm {

namespace {

constexpr std::string_view kFirstMessage = R"({"popupCommands":true})";
// The scheme of the settings link, whose handler is the application.
constexpr std::string_view kURLScheme = "quillmere";

// The writer of the running host, for `send`.
std::atomic<NativeMessageWriter*> activeWriter{nullptr};

Logger hostLogger() { return Logger(BundleInfo::bundleIdentifier() + ".Browser", "nativeHost"); }

// The browser's pipes on descriptors of our own (closed on exec, closed with the object). Standard
// input becomes /dev/null and standard output a copy of standard error, so that neither a program
// we start nor a stray print reaches the browser's stream.
class BrowserStreams {
 public:
  BrowserStreams() {
    input_ = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    output_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (!valid()) return;
    const int readNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int writeNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    bool moved = readNull >= 0 && ::dup2(readNull, STDIN_FILENO) >= 0;
    moved = moved && (::dup2(STDERR_FILENO, STDOUT_FILENO) >= 0 ||
                      (writeNull >= 0 && ::dup2(writeNull, STDOUT_FILENO) >= 0));
    if (readNull >= 0) ::close(readNull);
    if (writeNull >= 0) ::close(writeNull);
    if (!moved) close();
  }
  ~BrowserStreams() { close(); }
  BrowserStreams(const BrowserStreams&) = delete;
  BrowserStreams& operator=(const BrowserStreams&) = delete;

  bool valid() const { return input_ >= 0 && output_ >= 0; }
  int input() const { return input_; }
  int output() const { return output_; }

 private:
  void close() {
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
    input_ = output_ = -1;
  }

  int input_ = -1;
  int output_ = -1;
};

// Makes `writer` the one `send` uses, for the object's life.
class ActiveWriter {
 public:
  explicit ActiveWriter(NativeMessageWriter& writer) { activeWriter.store(&writer); }
  ~ActiveWriter() { activeWriter.store(nullptr); }
  ActiveWriter(const ActiveWriter&) = delete;
  ActiveWriter& operator=(const ActiveWriter&) = delete;
};

void reply(const ChromeNativeHost::ReplyCompletion& done, const OrderedJson& message) {
  done(dumpJson(message));
}

}  // namespace

bool ChromeNativeHost::send(std::string_view body) {
  NativeMessageWriter* writer = activeWriter.load();
  return writer != nullptr && writer->send(body) == NativeMessageWriter::Result::sent;
}

int ChromeNativeHost::run(std::string_view origin) {
  const Logger logger = hostLogger();
  if (!isAllowedOrigin(origin)) {
    logger.error(extensionID() ? "Refused a browser extension that is not ours"
                               : "No valid Chrome extension id is configured");
    return 1;
  }
  auto container = appGroupContainerURL();
  if (!container) {
    logger.error("No application group is configured");
    return 1;
  }

  BrowserStreams streams;
  if (!streams.valid()) return 0;
  std::optional<WakeSignal> wake;
  try {
    wake.emplace();
  } catch (const std::system_error&) {
    return 0;  // out of descriptors: the browser gets no host, as if its output had failed
  }
  const WakeSignal& stop = *wake;
  // A failed write ends the host: the reader wakes up and returns, which ends the event loop.
  NativeMessageWriter writer(streams.output(), stop, [&stop] { stop.raise(); });
  ActiveWriter active(writer);
  if (!send(kFirstMessage)) return 0;

  int argc = 1;
  char name[] = "quillmere";
  char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  QtScheduler mainScheduler;
  // Goes before the Qt application does, so fetches still running end while Qt runs.
  WebsiteIconCache icons(SystemClock::shared(), mainScheduler,
                         {WebsiteIconCache::defaultDirectory(), false});
  const Services services{*container, SystemClock::shared(), Workspace::system(), icons};
  NativeMessageReader input(streams.input(), stop);
  ChromePolicyForwarder forwarder(*container, SystemClock::shared(),
                                  [](std::string_view message) { return send(message); });

  std::jthread reader([&] {
    readMessages(input, mainScheduler, [&services](const PopupRequest& request) {
      handle(request, services, [](const std::string& message) { send(message); });
    });
    QMetaObject::invokeMethod(
        &application, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  });
  std::jthread poller([&forwarder](std::stop_token token) { pollPolicy(forwarder, token); });

  application.exec();

  // Neither thread may outlive the objects it uses; both wake up at once.
  stop.raise();
  poller.request_stop();
  poller.join();
  reader.join();
  mainScheduler.shutdown();
  return 0;
}

void ChromeNativeHost::readMessages(NativeMessageReader& input, Scheduler& main,
                                    std::function<void(const PopupRequest&)> handler) {
  auto shared = std::make_shared<std::function<void(const PopupRequest&)>>(std::move(handler));
  while (auto body = input.next()) {
    auto request = PopupRequest::decode(*body);
    if (!request) return;
    main.post([shared, request = std::move(*request)] { (*shared)(request); });
  }
}

void ChromeNativeHost::pollPolicy(ChromePolicyForwarder& forwarder, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wakeUp;
  const auto interval = std::chrono::duration<double>(kPollIntervalSeconds);
  while (!stop.stop_requested()) {
    forwarder.poll();
    std::unique_lock lock(mutex);
    wakeUp.wait_for(lock, stop, interval, [] { return false; });
  }
}

void ChromeNativeHost::handle(const PopupRequest& request, const Services& services,
                              ReplyCompletion done) {
  OrderedJson message = OrderedJson::object();
  message["requestID"] = request.requestID;
  const Date now = services.clock.now();

  if (request.type == "firstBlockApplied") {
    bool recorded = false;
    if (auto moment = reportedFirstBlock(request, now)) {
      // The application holds the lock only for its own short read and write.
      recorded =
          recordFirstBlock(services.container, *moment, FirstBlockLockWait::wait).has_value();
    }
    message["recorded"] = recorded;
  } else if (request.type == "addWebsiteRule") {
    message["queued"] = request.domain.has_value() &&
                        queueWebsiteRuleRequest(*request.domain, services.container, now);
  } else if (request.type == "websiteIcon") {
    if (request.domain) {
      websiteIconDataURL(*request.domain, services.container, now, services.icons,
                         [message, done = std::move(done)](
                             const std::optional<std::string>& dataURL) mutable {
                           if (dataURL) message["iconURL"] = *dataURL;
                           reply(done, message);
                         });
      return;
    }
  } else if (request.type == "openWebsiteRules") {
    if (auto application = services.workspace.urlSchemeHandler(kURLScheme)) {
      services.workspace.openURL(
          kWebsiteSettingsURL, *application,
          [message, done = std::move(done)](const std::optional<std::string>& error) mutable {
            message["opened"] = !error.has_value();
            reply(done, message);
          });
      return;
    }
    message["opened"] = false;
  }
  reply(done, message);
}

void ChromeNativeHost::websiteIconDataURL(const std::string& domain,
                                          const std::filesystem::path& container, Date now,
                                          WebsiteIconCache& icons, IconCompletion done) {
  // Icons only for the domains the policy blocks: the extension cannot make us fetch others.
  auto websites = blockedWebsites(container, now);
  if (!websites || std::find(websites->begin(), websites->end(), domain) == websites->end()) {
    return done(std::nullopt);
  }
  icons.icon(domain, [done = std::move(done)](const std::optional<WebsiteIconCache::Icon>& icon) {
    done(icon ? iconDataURL(icon->image) : std::nullopt);
  });
}

std::optional<std::string> ChromeNativeHost::iconDataURL(const QImage& icon) {
  return iconPNGDataURL(icon, kIconSize, IconPlacement::fit);
}

}  // namespace qm
