#pragma once
// The companion link's wire vocabulary: the control message with its enumerations, the tagged
// packets that carry it (32-byte HMAC-SHA256 tag, then 1 … 480 bytes of JSON), the display-name
// rule and the secret-store attributes of the pair registry. Pure functions, no state.
//
// JSON form of everything that crosses the link: keys equal the field names, key order means
// nothing, absent optionals are left out (never null); on reading, missing and null are both
// absent, unknown keys are ignored, and a wrong type or an unknown enumeration text rejects the
// whole record. Dates are seconds since 2001-01-01T00:00:00Z, UUIDs upper-case text.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/date.h"
#include "base/json.h"
#include "base/uuid.h"
#include "policy/companion_blocking_reason.h"

namespace qm {

struct CompanionProtocol {
  CompanionProtocol() = delete;

  static Uuid serviceUUID();
  static Uuid inboundCharacteristicUUID();
  static Uuid outboundCharacteristicUUID();
  static Uuid overviewCharacteristicUUID();

  // In this order.
  enum class Kind {
    pair,
    waitingApproval,
    paired,
    hello,
    allow,
    block,
    startTest,
    endTest,
    passTest,
    ack,
    remove,
    overview
  };

  // What a device reports in its acknowledgements.
  enum class Status {
    setup,
    needsApps,
    ready,
    allowed,
    blocked,
    paused,
    accessRequired,
    unsafe,
    tested
  };

  enum class DeviceKind { phone, pad };

  struct Message;
  struct Invitation;  // companion_pairing.h
  struct Pair;        // companion_pairing.h

  // The packet for `message`: HMAC-SHA256 under `key` over the JSON, then the JSON. Absent when
  // the JSON is longer than 480 bytes; nothing is sent then.
  static std::optional<std::string> seal(const Message& message, std::string_view key);
  // Whether the first 32 bytes are the tag of the rest under `key`; false for a packet shorter
  // than 33 or longer than 512 bytes. The tag is compared in constant time.
  static bool verify(std::string_view packet, std::string_view key);
  // The message after the tag, without looking at the tag (the key is chosen from the decoded
  // device and kind, and every decoded message is verified before it is acted on). Absent for a
  // packet of the wrong size, JSON that is not a message, or a version other than 1.
  static std::optional<Message> decode(std::string_view packet);

  // A device's or this computer's name as shown and sent: its first 24 user-perceived characters,
  // then as many whole characters as fit in 72 UTF-8 bytes; "Device" when nothing is left. The
  // text is not trimmed.
  static std::string displayName(std::string_view name);

  // The secret-store attributes that identify one item of the pair registry: "service" (the
  // bundle identifier followed by ".companion") and "account".
  static std::map<std::string, std::string> keychainQuery(std::string_view account);
};

std::string_view toString(CompanionProtocol::Kind kind);
std::optional<CompanionProtocol::Kind> companionKindFromString(std::string_view text);
std::string_view toString(CompanionProtocol::Status status);
std::optional<CompanionProtocol::Status> companionStatusFromString(std::string_view text);
std::string_view toString(CompanionProtocol::DeviceKind kind);
std::optional<CompanionProtocol::DeviceKind> companionDeviceKindFromString(std::string_view text);

// One control message of the companion link. Which fields a kind carries is up to the code that
// builds or handles it; the record itself only fixes the form.
struct CompanionProtocol::Message {
  std::int64_t version = 1;
  Kind kind = Kind::hello;
  Uuid device;   // the mobile device
  Uuid session;  // the link nonce the device chose
  std::optional<std::int64_t> sequence;
  std::optional<Date> expires;
  std::optional<std::string> name;
  std::optional<Status> status;
  std::optional<DeviceKind> deviceKind;
  std::optional<CompanionBlockingReason> blockingReason;
  std::optional<Uuid> showRequestID;
  std::optional<Uuid> overviewRevision;
  std::optional<Uuid> overviewRequestID;
  std::optional<std::int64_t> overviewOffset;

  Json toJson() const;
  // Any version; `decode` refuses all but 1.
  static std::optional<Message> fromJson(const Json& json);

  friend bool operator==(const Message&, const Message&) = default;
};

}  // namespace qm
