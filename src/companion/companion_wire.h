#pragma once
// The values the companion mobile app uses byte for byte: identifiers, labels, prefixes and sizes
// of the companion link. Plain constants without dependencies, so the app's build can take this
// header as it is. Changing any of them breaks every paired device.

#include <cstddef>
#include <string_view>

namespace qm::companion_wire {

// The Bluetooth LE service and its three characteristics.
inline constexpr std::string_view kServiceUUID = "7E45DCE0-9652-4719-A0C8-6F7F97151440";
inline constexpr std::string_view kInboundCharacteristicUUID =
    "7E45DCE1-9652-4719-A0C8-6F7F97151440";  // device to computer: chunked packet writes
inline constexpr std::string_view kOutboundCharacteristicUUID =
    "7E45DCE2-9652-4719-A0C8-6F7F97151440";  // computer to device: notify, then read the packet
inline constexpr std::string_view kOverviewCharacteristicUUID =
    "7E45DCE3-9652-4719-A0C8-6F7F97151440";  // computer to device: sealed overview pages

// HKDF info of the pair key (followed by the device UUID text) and of the overview key.
inline constexpr std::string_view kPairingLabel = "quillmere-companion-pair-v1";
inline constexpr std::string_view kOverviewLabel = "quillmere-overview-key-v1";
// First part of the sealed overview's additional data, directly followed by the four UUIDs
// (device, link nonce, revision, request) separated by "/".
inline constexpr std::string_view kOverviewContextPrefix = "quillmere";
// The pairing QR code's text: this prefix, then Base64 of the invitation's JSON.
inline constexpr std::string_view kInvitationPrefix = "quillmere-pair:";

// Packet: HMAC-SHA256 tag, then the message's JSON.
inline constexpr std::size_t kTagSize = 32;
inline constexpr std::size_t kMaxMessageJsonSize = 480;
inline constexpr std::size_t kMinPacketSize = kTagSize + 1;
inline constexpr std::size_t kMaxPacketSize = kTagSize + kMaxMessageJsonSize;

// Sealed overview: AES-256-GCM combined box (12-byte nonce, ciphertext, 16-byte tag), fetched in
// pages of at most 448 bytes behind a 24-byte header (request UUID, offset, total).
inline constexpr std::size_t kMaxSealedOverviewSize = 262144;
inline constexpr std::size_t kMaxOverviewJsonSize = kMaxSealedOverviewSize - 12 - 16;
inline constexpr std::size_t kOverviewPageSize = 448;
inline constexpr std::size_t kOverviewPageHeaderSize = 24;

static_assert(kPairingLabel.size() == 27);
static_assert(kOverviewLabel.size() == 25);
static_assert(kOverviewContextPrefix.size() == 9);
static_assert(kMaxPacketSize == 512);
static_assert(kMaxOverviewJsonSize == 262116);

}  // namespace qm::companion_wire
