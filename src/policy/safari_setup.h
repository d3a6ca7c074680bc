#pragma once
// The Safari blocking test and connection check as they travel between the setup readiness, the
// policy pass and the policy file that the Safari extension reads. Times are milliseconds since
// 1970, as the policy file writes them.

#include <optional>
#include <string>

#include "base/date.h"
#include "base/json.h"

namespace qm {

// How long the extension has to show the block page of a test, and to answer a check.
inline constexpr double kSafariSetupTestMilliseconds = 30000;
inline constexpr double kSafariSetupConnectionCheckMilliseconds = 15000;

// The running blocking test: the extension should block `domain` until `expiresAt`.
struct SafariSetupTest {
  std::string id;  // a new random UUID, upper case
  std::string domain;
  double startedAt = 0;
  double expiresAt = 0;  // startedAt + 30 s

  // A test of `domain` that starts at `now`, with a fresh id.
  static SafariSetupTest begin(std::string domain, Date now);

  // "id", "domain", "startedAt", "expiresAt", in this order.
  OrderedJson toJson() const;
  // All four keys are required, with their types; other keys are ignored.
  static std::optional<SafariSetupTest> fromJson(const Json& json);

  friend bool operator==(const SafariSetupTest&, const SafariSetupTest&) = default;
};

// The running connection check. The policy file carries only its id and expiry.
struct SafariSetupConnectionCheck {
  std::string id;  // a new random UUID, upper case
  double startedAt = 0;
  double expiresAt = 0;  // startedAt + 15 s

  static SafariSetupConnectionCheck begin(Date now);

  friend bool operator==(const SafariSetupConnectionCheck&,
                         const SafariSetupConnectionCheck&) = default;
};

// Where the connection check stands. Only `checking` carries a check; two states are equal when
// their kinds are, and for `checking` their checks.
class SafariSetupConnection {
 public:
  enum class Kind { checking, waiting, verified, failed };

  SafariSetupConnection() = default;  // waiting
  static SafariSetupConnection checking(SafariSetupConnectionCheck check);
  static SafariSetupConnection waiting() { return SafariSetupConnection(Kind::waiting); }
  static SafariSetupConnection verified() { return SafariSetupConnection(Kind::verified); }
  static SafariSetupConnection failed() { return SafariSetupConnection(Kind::failed); }

  Kind kind() const { return kind_; }
  // The running check while `checking`, otherwise absent.
  const std::optional<SafariSetupConnectionCheck>& check() const { return check_; }

  friend bool operator==(const SafariSetupConnection&, const SafariSetupConnection&) = default;

 private:
  explicit SafariSetupConnection(Kind kind) : kind_(kind) {}

  Kind kind_ = Kind::waiting;
  std::optional<SafariSetupConnectionCheck> check_;
};

}  // namespace qm
