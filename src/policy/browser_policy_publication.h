#pragma once
// What the policy pass hands the website channel after each decision, and the interface of the
// service that writes it for the browser extensions (the browser bridge, above this library).

#include <optional>
#include <string>
#include <vector>

#include "policy/browsing_snapshot.h"
#include "policy/safari_setup.h"

namespace qm {

struct BrowserPolicyPublication {
  BrowsingSnapshot snapshot;  // the website channel's snapshot after continuity
  // The website channel's gate: "paused", "setupRequired", "disabled" or "outsideWorkingHours";
  // absent when no such gate holds.
  std::optional<std::string> websiteRestriction;
  std::vector<std::string> disabledWebsites;  // switched-off website rules, in rule order
  std::optional<SafariSetupTest> setupTest;
  std::optional<SafariSetupConnectionCheck> connectionCheck;
  bool updateAvailable = false;
  bool recordFirstBlock = false;  // the extensions should report the first block they show

  // Equal in everything but the snapshot's expiry and its in-memory id sets: publishing such a
  // publication again only renews the policy's validity.
  bool hasSameContent(const BrowserPolicyPublication& other) const;
};

struct BrowserPolicyPublishResult {
  enum class Failure { none, noContainer, directory, write };

  Failure failure = Failure::none;
  std::string message;  // what went wrong, for the user; empty on success

  bool ok() const { return failure == Failure::none; }
  explicit operator bool() const { return ok(); }
};

class BrowserPolicyPublisher {
 public:
  virtual ~BrowserPolicyPublisher() = default;
  // Makes `publication` the policy the browser extensions read. On failure nothing changes, and
  // the next publication tries again from the start.
  virtual BrowserPolicyPublishResult publish(const BrowserPolicyPublication& publication) = 0;
};

}  // namespace qm
