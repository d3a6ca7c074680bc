/*
 * Turns messages into authenticated packets and back. seal writes the JSON and puts its HMAC tag
 * in front; decode reads the JSON without looking at the tag, because the device named inside is
 * needed to find the key. A caller must therefore pass the same packet to verify with that key
 * before acting on the message. Enumerations travel as the texts of the toString functions, and
 * reading searches those same texts, so both directions share one spelling.
 */
#include "companion/companion_protocol.h"

#include <initializer_list>

#include "base/crypto.h"
#include "base/text.h"
#include "companion/companion_json.h"
#include "companion/companion_wire.h"
#include "platform/bundle_info.h"

namespace qm {

namespace {

namespace wire = companion_wire;
using namespace companion_json;

// Both limits apply: 24 characters of three bytes fill the 72 bytes exactly, so the byte limit
// matters only when characters take more than three bytes on average.
constexpr std::size_t kDisplayNameCharacters = 24;
constexpr std::size_t kDisplayNameBytes = 72;

// Compares exactly, including upper and lower case. Only the listed cases can be found, so a new
// enumerator must be added to its list as well as to toString; otherwise it could be written but
// not read back.
template <typename E>
std::optional<E> caseWithRawText(std::string_view text, std::initializer_list<E> cases) {
  for (E value : cases) {
    if (toString(value) == text) return value;
  }
  return std::nullopt;
}

// Only for constant texts known to be UUIDs: value() throws when the text does not parse.
Uuid fixedUuid(std::string_view text) { return Uuid::parse(text).value(); }

}  // namespace

std::string_view toString(CompanionProtocol::Kind kind) {
  using Kind = CompanionProtocol::Kind;
  // There is no default, so that a compiler's switch warning can point to an enumerator without a
  // text.
  switch (kind) {
    case Kind::pair: return "pair";
    case Kind::waitingApproval: return "waitingApproval";
    case Kind::paired: return "paired";
    case Kind::hello: return "hello";
    case Kind::allow: return "allow";
    case Kind::block: return "block";
    case Kind::startTest: return "startTest";
    case Kind::endTest: return "endTest";
    case Kind::passTest: return "passTest";
    case Kind::ack: return "ack";
    case Kind::remove: return "remove";
    case Kind::overview: return "overview";
  }
  // Reached only by a value outside the enumerators, for which the function must still return
  // something.
  return "hello";
}

std::optional<CompanionProtocol::Kind> companionKindFromString(std::string_view text) {
  using Kind = CompanionProtocol::Kind;
  return caseWithRawText(text, {Kind::pair, Kind::waitingApproval, Kind::paired, Kind::hello,
                                Kind::allow, Kind::block, Kind::startTest, Kind::endTest,
                                Kind::passTest, Kind::ack, Kind::remove, Kind::overview});
}

std::string_view toString(CompanionProtocol::Status status) {
  using Status = CompanionProtocol::Status;
  switch (status) {
    case Status::setup: return "setup";
    case Status::needsApps: return "needsApps";
    case Status::ready: return "ready";
    case Status::allowed: return "allowed";
    case Status::blocked: return "blocked";
    case Status::paused: return "paused";
    case Status::accessRequired: return "accessRequired";
    case Status::unsafe: return "unsafe";
    case Status::tested: return "tested";
  }
  return "setup";
}

std::optional<CompanionProtocol::Status> companionStatusFromString(std::string_view text) {
  using Status = CompanionProtocol::Status;
  return caseWithRawText(text, {Status::setup, Status::needsApps, Status::ready, Status::allowed,
                                Status::blocked, Status::paused, Status::accessRequired,
                                Status::unsafe, Status::tested});
}

std::string_view toString(CompanionProtocol::DeviceKind kind) {
  switch (kind) {
    case CompanionProtocol::DeviceKind::phone: return "phone";
    case CompanionProtocol::DeviceKind::pad: return "pad";
  }
  return "phone";
}

std::optional<CompanionProtocol::DeviceKind> companionDeviceKindFromString(std::string_view text) {
  return caseWithRawText(text,
                         {CompanionProtocol::DeviceKind::phone, CompanionProtocol::DeviceKind::pad});
}

// ---------------------------------------------------------------------------------------------

Uuid CompanionProtocol::serviceUUID() { return fixedUuid(wire::kServiceUUID); }

Uuid CompanionProtocol::inboundCharacteristicUUID() {
  return fixedUuid(wire::kInboundCharacteristicUUID);
}

Uuid CompanionProtocol::outboundCharacteristicUUID() {
  return fixedUuid(wire::kOutboundCharacteristicUUID);
}

Uuid CompanionProtocol::overviewCharacteristicUUID() {
  return fixedUuid(wire::kOverviewCharacteristicUUID);
}

Json CompanionProtocol::Message::toJson() const {
  // One generic writer serves several enumerations; the argument's type picks the toString
  // overload.
  auto text = [](auto value) { return std::string(toString(value)); };
  auto uuid = [](const Uuid& value) { return value.text(); };
  auto same = [](const auto& value) { return value; };
  Json json = Json::object();
  json["version"] = version;
  json["kind"] = text(kind);
  json["device"] = device.text();
  json["session"] = session.text();
  // From here on an absent value leaves its key out altogether rather than writing null.
  setIfPresent(json, "sequence", sequence, same);
  setIfPresent(json, "expires", expires, [](Date d) { return d.secondsSinceReferenceDate(); });
  setIfPresent(json, "name", name, same);
  setIfPresent(json, "status", status, text);
  setIfPresent(json, "deviceKind", deviceKind, text);
  setIfPresent(json, "blockingReason", blockingReason, text);
  setIfPresent(json, "showRequestID", showRequestID, uuid);
  setIfPresent(json, "overviewRevision", overviewRevision, uuid);
  setIfPresent(json, "overviewRequestID", overviewRequestID, uuid);
  setIfPresent(json, "overviewOffset", overviewOffset, same);
  return json;
}

std::optional<CompanionProtocol::Message> CompanionProtocol::Message::fromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  bool ok = true;
  // The flag stays false after the first malformed member, whatever the later ones give, so a
  // whole group can be read before one check.
  auto take = [&ok](auto member) {
    ok = ok && member.ok;
    return std::move(member.value);
  };
  auto member = [&json](std::string_view key, auto read) {
    return jsonOptionalMember(json, key, read);
  };
  auto version = take(member("version", readInteger));
  auto kind = take(member("kind", enumReader(companionKindFromString)));
  auto device = take(member("device", readUuid));
  auto session = take(member("session", readUuid));
  // Both tests are needed: a missing member leaves ok true but has no value, while a malformed one
  // clears ok.
  if (!ok || !version || !kind || !device || !session) return std::nullopt;

  Message message;
  message.version = *version;
  message.kind = *kind;
  message.device = *device;
  message.session = *session;
  message.sequence = take(member("sequence", readInteger));
  message.expires = take(member("expires", jsonReferenceDate));
  message.name = take(member("name", readString));
  message.status = take(member("status", enumReader(companionStatusFromString)));
  message.deviceKind = take(member("deviceKind", enumReader(companionDeviceKindFromString)));
  message.blockingReason =
      take(member("blockingReason", enumReader(companionBlockingReasonFromString)));
  message.showRequestID = take(member("showRequestID", readUuid));
  message.overviewRevision = take(member("overviewRevision", readUuid));
  message.overviewRequestID = take(member("overviewRequestID", readUuid));
  message.overviewOffset = take(member("overviewOffset", readInteger));
  // An optional member that is present but malformed rejects the whole message. An "ack" with an
  // unknown status is thus dropped, not taken for an "ack" without one. Keys that are not read
  // above are ignored.
  if (!ok) return std::nullopt;
  return message;
}

std::optional<std::string> CompanionProtocol::seal(const Message& message, std::string_view key) {
  std::string json = dumpJson(message.toJson());
  // The limit applies to the JSON alone, before the tag is added. The caller gets no packet at all
  // rather than a shortened one.
  if (json.size() > wire::kMaxMessageJsonSize) return std::nullopt;
  // The tag covers exactly the bytes that follow it. The JSON must not be written a second time
  // between hashing and appending, or the two could differ.
  return hmacSha256(key, json) + json;
}

bool CompanionProtocol::verify(std::string_view packet, std::string_view key) {
  // The size comes first, because substr throws when the packet is shorter than the tag.
  if (packet.size() < wire::kMinPacketSize || packet.size() > wire::kMaxPacketSize) return false;
  // The tag is computed over the received bytes, not over JSON written anew from the message, so
  // the sender's key order and number format do not matter. The comparison takes the same time
  // wherever the first difference lies, which keeps a sender from finding the tag byte by byte.
  return constantTimeEqual(packet.substr(0, wire::kTagSize),
                           hmacSha256(key, packet.substr(wire::kTagSize)));
}

std::optional<CompanionProtocol::Message> CompanionProtocol::decode(std::string_view packet) {
  if (packet.size() < wire::kMinPacketSize || packet.size() > wire::kMaxPacketSize) {
    return std::nullopt;
  }
  std::optional<Json> json = parseJsonValue(packet.substr(wire::kTagSize));
  if (!json) return std::nullopt;
  std::optional<Message> message = Message::fromJson(*json);
  // Another version is dropped like unreadable JSON, so the caller cannot tell the two apart.
  if (!message || message->version != 1) return std::nullopt;
  return message;
}

std::string CompanionProtocol::displayName(std::string_view name) {
  // Cut by characters first, then by bytes: 20 characters of four bytes pass the first limit but
  // take 80 bytes, and the loop removes two to reach 72.
  std::string result = prefixCharacters(name, kDisplayNameCharacters);
  // Whole characters only: drop characters from the end until the bytes fit.
  for (std::size_t count = characterCount(result); result.size() > kDisplayNameBytes;) {
    result = prefixCharacters(result, --count);
  }
  // Empty either because the given name was, or because even its first character was over the byte
  // limit and the loop went down to none.
  return result.empty() ? "Device" : result;
}

// The account tells entries of the one service apart. A changed bundle identifier or suffix names
// another service, under which items stored before would not be found.
std::map<std::string, std::string> CompanionProtocol::keychainQuery(std::string_view account) {
  return {{"service", BundleInfo::bundleIdentifier() + ".companion"},
          {"account", std::string(account)}};
}

}  // namespace qm
