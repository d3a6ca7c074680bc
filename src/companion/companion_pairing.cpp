/*
 * Makes invitations, derives a key for each device from an invitation's secret, and converts
 * invitations and pair records to JSON, reading the latter back. The derived key is not stored in
 * the invitation: it is computed again for each pair request and can be kept in a Pair.
 */
#include "companion/companion_pairing.h"

#include "base/crypto.h"
#include "base/encoding.h"
#include "companion/companion_json.h"
#include "companion/companion_wire.h"

namespace qm {

using namespace companion_json;

namespace {

constexpr std::size_t kKeySize = 32;

}  // namespace

CompanionProtocol::Invitation CompanionProtocol::Invitation::create(const Uuid& mac, Date now) {
  return Invitation{mac, randomBytes(kSecretSize), now.addingSeconds(kLifetimeSeconds)};
}

std::string CompanionProtocol::Invitation::pairKey(const Uuid& device) const {
  // The device's UUID is part of the info, so one secret gives each device a different key, and
  // the same device the same key on every repeated request.
  std::string info = std::string(companion_wire::kPairingLabel) + device.text();
  return hkdfSha256(secret, mac.text(), info, kKeySize);
}

Json CompanionProtocol::Invitation::toJson() const {
  // The JSON object keeps its keys sorted, which is the order the invitation is written in.
  return Json{{"expires", expires.secondsSinceReferenceDate()},
              {"mac", mac.text()},
              {"secret", base64Encode(secret)}};
}

std::string CompanionProtocol::Invitation::text() const {
  // The secret is Base64 twice over: once inside the JSON, which cannot hold raw bytes, and again
  // with the whole JSON.
  return std::string(companion_wire::kInvitationPrefix) + base64Encode(dumpJson(toJson()));
}

Json CompanionProtocol::Pair::toJson() const {
  Json json = Json::object();
  json["id"] = id.text();
  json["name"] = name;
  json["key"] = base64Encode(key);
  setIfPresent(json, "deviceKind", deviceKind,
               [](DeviceKind kind) { return std::string(toString(kind)); });
  return json;
}

std::optional<CompanionProtocol::Pair> CompanionProtocol::Pair::fromJson(const Json& json) {
  std::optional<Uuid> id = readUuid(jsonMember(json, "id"));
  std::optional<std::string> name = jsonString(json, "name");
  std::optional<std::string> keyText = jsonString(json, "key");
  std::optional<std::string> key = keyText ? base64Decode(*keyText) : std::nullopt;
  auto deviceKind =
      jsonOptionalMember(json, "deviceKind", enumReader(companionDeviceKindFromString));
  // The kind is judged by ok, not by its value, because a record without a kind is still valid.
  if (!id || !name || !key || !deviceKind.ok) return std::nullopt;
  return Pair{*id, *name, *key, deviceKind.value};
}

}  // namespace qm
