#pragma once
// Why a blocking channel does not block as the user set it up, with the texts the views show
// beside the channel, and the status text of the reason a channel acts on.

#include <optional>
#include <string_view>

#include "platform/accessibility_trust.h"
#include "policy/blocking_channel.h"
#include "policy/blocking_pause.h"

namespace qm {

class BlockingIssue {
 public:
  // In the order the views know them. Which one applies is decided by `AppModel::gateIssue` and
  // `AppModel::blockingIssue`, whose checks run in an order of their own (setup before pause).
  enum class Kind {
    paused,
    setupRequired,
    disabled,
    outsideWorkingHours,
    noRules,
    rulesDisabled,
    safariExtensionDisabled,
    safariBridgeUnavailable,
    accessibilityRequired,
    sessionStatusUncertain,
    browserExtensionDisconnected,
  };

  // Any kind but `paused`, which carries its pause.
  explicit BlockingIssue(Kind kind);
  static BlockingIssue paused(ActiveBlockingPause pause);
  // `accessibilityRequired` for the reason the desktop gives (our GNOME Shell extension waits
  // for the next login, is turned off or failed): the message says which.
  static BlockingIssue accessibility(MissingAccess missing);

  Kind kind() const { return kind_; }
  // The pause of a `paused` issue.
  const std::optional<ActiveBlockingPause>& pause() const { return pause_; }
  MissingAccess missingAccess() const { return missingAccess_; }

  // What the views say about the channel, and the title of the button that mends it.
  std::string_view message(BlockingChannel channel) const;
  std::string_view actionTitle(BlockingChannel channel) const;

  // What the policy file tells the browser extensions about a gated website channel: "paused",
  // "setupRequired", "disabled" or "outsideWorkingHours"; absent for any other issue.
  std::optional<std::string_view> websiteRestriction() const;

  friend bool operator==(const BlockingIssue&, const BlockingIssue&) = default;

 private:
  BlockingIssue(Kind kind, std::optional<ActiveBlockingPause> pause) : kind_(kind), pause_(pause) {}

  Kind kind_;
  std::optional<ActiveBlockingPause> pause_;
  MissingAccess missingAccess_ = MissingAccess::required;
};

// What the app channel and the apps views say while app blocking waits for the user's next login,
// while our GNOME Shell extension is turned off, while GNOME runs none of the user's extensions,
// and while ours failed.
inline constexpr std::string_view kAppBlockingAtNextLoginText =
    "Log out and back in once to finish enabling app blocking.";
inline constexpr std::string_view kAppBlockingExtensionDisabledText =
    "Quillmere’s extension is turned off in Extensions. Turn it on to use app blocking.";
inline constexpr std::string_view kAppBlockingUserExtensionsDisabledText =
    "Extensions are turned off in GNOME. Turn them on to use app blocking.";
inline constexpr std::string_view kAppBlockingExtensionFailedText =
    "Quillmere’s extension could not start in GNOME Shell. Log out and back in to try again; "
    "if it still fails, reinstall Quillmere.";
// The text under the access button for `missing`, shown at once; absent for `required`, whose
// explanation waits for the button.
std::optional<std::string_view> missingAccessText(MissingAccess missing);

// The status line of a channel acting on `reason`.
std::string_view blockingReasonText(std::string_view reason);

// Whether a channel acting on `reason` follows the sessions: a block or an allowance decided from
// them. Any other reason leaves the session status uncertain.
bool isSessionDecidedReason(std::string_view reason);

}  // namespace qm
