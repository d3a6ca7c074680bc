#pragma once
// Messages to the program's Safari web extension. Safari does not exist on Linux: the system
// messenger finds Safari never running (no application has its bundle identifier), so the bridge
// never sends; a message asked of it anyway fails as "no extension found".

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace qm {

inline constexpr std::string_view kSafariBundleIdentifier = "com.apple.Safari";
inline constexpr std::string_view kSafariServicesErrorDomain = "SFErrorDomain";
inline constexpr std::int64_t kSafariNoExtensionFoundError = 1;

// The program's Safari web extension: the bundle identifier + ".Extension".
std::string safariExtensionBundleIdentifier();

// Why the platform refused a message.
struct SafariMessageError {
  std::string domain;
  std::int64_t code = 0;
};

class SafariExtensionMessenger {
 public:
  // Runs once, on any thread; absent means the message was accepted.
  using Completion = std::function<void(std::optional<SafariMessageError>)>;

  virtual ~SafariExtensionMessenger() = default;
  virtual bool isSafariRunning() const = 0;
  // Sends the message `name` with `userInfo` to the extension `extensionBundleIdentifier`.
  virtual void dispatchMessage(std::string_view name, std::string_view extensionBundleIdentifier,
                               const OrderedJson& userInfo, Completion completion) = 0;

  static SafariExtensionMessenger& system();
};

}  // namespace qm
