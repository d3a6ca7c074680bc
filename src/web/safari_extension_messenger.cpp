/*
 * Looks up Safari among the running applications and refuses each message with a fixed error,
 * ignoring its name, target and contents.
 */
#include "web/safari_extension_messenger.h"

#include "platform/bundle_info.h"
#include "platform/running_applications.h"

namespace qm {

namespace {

class SystemSafariExtensionMessenger final : public SafariExtensionMessenger {
 public:
  bool isSafariRunning() const override {
    return !RunningApplications::system().applications(kSafariBundleIdentifier).empty();
  }

  void dispatchMessage(std::string_view, std::string_view, const OrderedJson&,
                       Completion completion) override {
    // The completion runs before this call returns, so a caller must not hold a non-recursive lock
    // that its completion also takes.
    completion(
        SafariMessageError{std::string(kSafariServicesErrorDomain), kSafariNoExtensionFoundError});
  }
};

}  // namespace

std::string safariExtensionBundleIdentifier() {
  return BundleInfo::bundleIdentifier() + ".Extension";
}

SafariExtensionMessenger& SafariExtensionMessenger::system() {
  static SystemSafariExtensionMessenger messenger;
  return messenger;
}

}  // namespace qm
