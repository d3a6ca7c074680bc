#pragma once
// Pairing: the short-lived invitation shown as a QR code, the keys both ends derive from it, and
// the record of one paired device. The device and this computer derive the same pair key on their
// own; only the invitation's secret crosses, inside the QR code.

#include <optional>
#include <string>
#include <string_view>

#include "base/date.h"
#include "base/json.h"
#include "base/uuid.h"
#include "companion/companion_protocol.h"

namespace qm {

struct CompanionProtocol::Invitation {
  static constexpr double kLifetimeSeconds = 300;
  static constexpr std::size_t kSecretSize = 32;

  Uuid mac;            // this computer's identity
  std::string secret;  // 32 random bytes
  Date expires;

  // A fresh invitation from `now` on, with a new secret from the secure random source.
  static Invitation create(const Uuid& mac, Date now);

  // Live only strictly before `expires`.
  bool isLive(Date now) const { return now < expires; }

  // The invitation key of one device: HKDF-SHA256 of the secret, salted with the computer's UUID
  // text, with the pairing label followed by the device's UUID text as info; 32 bytes. It
  // becomes the device's pair key when the user approves it.
  std::string pairKey(const Uuid& device) const;

  // {"expires", "mac", "secret"} (written with sorted keys, in that order).
  Json toJson() const;
  // The QR code's text: "quillmere-pair:" and Base64 of the JSON.
  std::string text() const;

  friend bool operator==(const Invitation&, const Invitation&) = default;
};

struct CompanionProtocol::Pair {
  Uuid id;           // the device's identity, the `device` of its messages
  std::string name;  // shown name
  std::string key;   // the pair key, 32 bytes
  std::optional<DeviceKind> deviceKind;

  // {"id", "name", "key" (Base64), "deviceKind"?}.
  Json toJson() const;
  // Requires id, name and a Base64 key; deviceKind may be missing or null, and an unknown kind
  // rejects the record.
  static std::optional<Pair> fromJson(const Json& json);

  friend bool operator==(const Pair&, const Pair&) = default;
};

}  // namespace qm
