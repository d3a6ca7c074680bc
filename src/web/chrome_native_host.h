#pragma once
// The Chrome (and Chromium) native-messaging host: the program's own executable, started by the
// browser with the extension's origin as its first argument. It forwards the policy file to the
// extension whenever its bytes change and leaves the receipt "chrome-policy-receipt" that tells the
// application a Chrome extension is connected; it answers the extension's four requests (a first
// block, a website rule, a website's icon, opening the website settings). Everything it shares
// with the application goes through files in the application-group container; the host keeps no
// state but the bytes it last forwarded.
//
// Threads: the main thread runs the request handlers on its event loop; a reader thread blocks on
// the browser's input and a poller thread reads the policy file every 0.5 s. Both post to the main
// thread or write through `send`, whose one lock keeps each frame whole, so replies may leave in
// another order than their requests came ("requestID" pairs them).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "base/json.h"
#include "platform/scheduler.h"
#include "web/chrome_browser.h"

class QImage;

namespace qm {

class ChromePolicyForwarder;
class NativeMessageReader;
class WebsiteIconCache;
class Workspace;

// One message from the extension. Keys not listed are ignored.
struct PopupRequest {
  std::int64_t requestID = 0;
  std::string type;
  std::optional<std::string> domain = {};  // "addWebsiteRule", "websiteIcon"
  std::optional<double> appliedAt = {};    // "firstBlockApplied": ms since 1970
  std::optional<double> expiresAt = {};    // "firstBlockApplied": ms since 1970
  std::optional<std::string> reason = {};  // "firstBlockApplied"

  // Absent unless `body` is a JSON object with an integral "requestID" and a text "type", and each
  // optional key is missing, null or of its type.
  static std::optional<PopupRequest> decode(std::string_view body);

  friend bool operator==(const PopupRequest&, const PopupRequest&) = default;
};

struct ChromeNativeHost {
  // An argument 1 beginning with this selects the host role.
  static constexpr std::string_view kOriginPrefix = "chrome-extension://";
  static constexpr std::string_view kReceiptFileName = "chrome-policy-receipt";
  static constexpr std::string_view kWebsiteSettingsURL = "quillmere://settings/websites";
  static constexpr double kPollIntervalSeconds = 0.5;
  // A reported first block counts when applied at most this long ago, under a policy that
  // expired at most this long after it was applied.
  static constexpr double kFirstBlockMaxAgeMilliseconds = 60000;
  static constexpr double kFirstBlockMaxLifetimeMilliseconds = 15000;
  // Website icons go to the extension as PNGs of this edge length.
  static constexpr int kIconSize = 32;

  // The host manifest: the browser starts the host only when one names it.
  static constexpr std::string_view kHostName = "com.vantlow.quillmere.chrome";
  static constexpr std::string_view kManifestFileName = "com.vantlow.quillmere.chrome.json";
  static constexpr std::string_view kManifestDescription = "Quillmere";

  // The configured extension id (`QMChromeExtensionID`) when it is 32 letters "a" to "p".
  static std::optional<std::string> extensionID();
  // Exactly "chrome-extension://" + the configured id + "/"; false without a valid id.
  static bool isAllowedOrigin(std::string_view origin);
  // The application-group container, found as the application finds it; absent without a
  // configured group. It need not exist yet: the application makes it at its first publication.
  static std::optional<std::filesystem::path> appGroupContainerURL();

  // The host's entry: refuses a foreign origin, a missing or malformed extension id and a missing
  // container with status 1 before anything is written; otherwise sends {"popupCommands":true},
  // starts the reader and the poller and runs the main thread's event loop until the browser
  // closes the input, sends a bad frame or request, or the output fails; then status 0. Neither
  // thread outlives the call. The browser's pipes move to descriptors of their own, and standard
  // input and output become /dev/null and standard error, so no program started from here (the
  // settings link's handler) can write into the browser's stream.
  static int run(std::string_view origin);

  // Writes one message to the browser from any thread while `run` runs. False when it was not
  // sent: over 1,048,576 bytes, no host running, or the output failed (which ends the host).
  static bool send(std::string_view body);

  // The reader thread's loop: each frame from `input` is decoded into a request, which is handed
  // to `handler` on the main thread (`main`) without waiting for it. Returns when reading must
  // stop (`NativeMessageReader::next`) or a frame holds no request.
  static void readMessages(NativeMessageReader& input, Scheduler& main,
                           std::function<void(const PopupRequest&)> handler);

  // The poller thread's loop: `forwarder.poll()` at once, then 0.5 s after each poll ended, until
  // `stop` is requested, which ends the wait at once.
  static void pollPolicy(ChromePolicyForwarder& forwarder, std::stop_token stop);

  // The message for the policy file's bytes: {"snapshot": policy} without "setupTest" and
  // "setupConnectionCheck", and without "sessions" too when it would otherwise exceed 1,048,576
  // bytes. Absent when the bytes are no current policy at `now`, or the message is still too large.
  static std::optional<std::string> policyMessage(std::string_view policyBytes, Date now);

  // The moment a "firstBlockApplied" request reports, when it counts: "appliedAt", "expiresAt"
  // and "reason" present; the reason "manualBlock", "needsDecision", "noAgentWorking" or
  // "checkingSessions"; now − 60 s <= appliedAt <= now; appliedAt < expiresAt <= appliedAt + 15 s.
  static std::optional<Date> reportedFirstBlock(const PopupRequest& request, Date now);

  // Queues a website-rule request for `domain` in the container's inbox when a current policy
  // lists it neither among "websites" nor among "disabledWebsites" (exact text, both arrays of
  // texts). False otherwise, or when the request cannot be written.
  static bool queueWebsiteRuleRequest(std::string_view domain,
                                      const std::filesystem::path& container, Date now);

  // The current policy's "websites" when it is an array of texts; absent otherwise.
  static std::optional<std::vector<std::string>> blockedWebsites(
      const std::filesystem::path& container, Date now);

  // What a handler needs; each must outlive the handlers it serves.
  struct Services {
    std::filesystem::path container;
    const Clock& clock;
    const Workspace& workspace;
    WebsiteIconCache& icons;
  };
  using ReplyCompletion = std::function<void(const std::string& reply)>;

  // Answers one request on the main thread: `done` gets the compact JSON reply, {"requestID": id}
  // plus the type's result ("recorded", "queued", "iconURL" when an icon was found, "opened"),
  // once, maybe after the call has returned (an icon the cache must fetch, a link being opened).
  static void handle(const PopupRequest& request, const Services& services,
                     ReplyCompletion done);

  // "data:image/png;base64," and a 32 × 32 PNG of the icon of `domain`, when the current policy
  // blocks that domain and the cache has an icon for it; absent otherwise. Main thread; `done`
  // runs once, maybe after the call has returned.
  using IconCompletion = std::function<void(const std::optional<std::string>& dataURL)>;
  static void websiteIconDataURL(const std::string& domain, const std::filesystem::path& container,
                                 Date now, WebsiteIconCache& icons, IconCompletion done);
  // `icon` scaled to fit a 32 × 32 square, centred, as a PNG data URL; absent for an empty image.
  static std::optional<std::string> iconDataURL(const QImage& icon);

  // The host manifest's bytes: compact JSON, keys sorted. Absent when the executable's path is
  // not valid UTF-8: JSON cannot carry it exactly.
  static std::optional<std::string> manifest(const std::filesystem::path& executable,
                                             std::string_view extensionID);
  // Where the manifest goes below the configuration folder `configHome`: the host folder of
  // each of `browsers` that has a configuration folder there, each folder once. None for a
  // browser that is not installed, so no folder is made for it.
  static std::vector<std::filesystem::path> manifestDirectories(
      const std::filesystem::path& configHome, const std::vector<ChromeBrowser>& browsers);
  // Writes the manifest for this executable (/proc/self/exe) below $XDG_CONFIG_HOME for
  // `browsers` (those installed: `findChromeBrowsers`; `ChromeHostRegistration` keeps it written
  // while the application runs). Does nothing without a valid extension id or a known
  // executable. Absent on success, else why a folder or file could not be written.
  static std::optional<std::string> installManifest(const std::vector<ChromeBrowser>& browsers);
  // The same for `executable` and `configHome`. The host folders are made with their parents. A
  // manifest whose bytes are already the same is left untouched; an unreadable one is written
  // again. An executable path that is not valid UTF-8 is an error: nothing is written.
  static std::optional<std::string> installManifest(const std::filesystem::path& executable,
                                                    const std::filesystem::path& configHome,
                                                    const std::vector<ChromeBrowser>& browsers);
};

// Forwards the policy file to the extension: the poller's one iteration. Not thread-safe: the
// poller thread alone calls it.
class ChromePolicyForwarder {
 public:
  using Send = std::function<bool(std::string_view message)>;

  ChromePolicyForwarder(std::filesystem::path container, const Clock& clock, Send send);

  // Reads the policy file; when its bytes differ from those last forwarded and make a message,
  // sends it and renews the receipt (seconds since 1970 as one JSON number, written atomically,
  // 0600; a failed write is ignored). An unreadable file, a policy that is not current or too
  // large, or a failed send forwards nothing, and the same bytes are tried again next time.
  void poll();

  const std::optional<std::string>& lastSentBytes() const { return lastSent_; }

 private:
  std::filesystem::path container_;
  const Clock& clock_;
  Send send_;
  std::optional<std::string> lastSent_;
};

}  // namespace qm
