/*
 * Seals an overview for one device and cuts the resulting box into pages with a header.
 * sealOverview derives the AES key from the pair key and encrypts the JSON; page then slices that
 * box at a requested offset, and wireData lays the slice out for the device. Nothing is kept
 * between calls, so the caller must hold the box and pass the same one for every page of a fetch.
 */
#include "companion/companion_overview_payload.h"

#include "base/crypto.h"
#include "base/json.h"
#include "companion/companion_wire.h"

namespace qm {

namespace {

namespace wire = companion_wire;

constexpr std::size_t kOverviewKeySize = 32;

void appendBigEndian32(std::string& out, std::uint32_t value) {
  // The shift is signed so that it can reach -8 and end the loop. 448 goes out as the bytes 00 00
  // 01 C0.
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += static_cast<char>((value >> shift) & 0xFF);
  }
}

}  // namespace

std::string CompanionOverviewPayload::Page::wireData() const {
  std::string out;
  out.reserve(wire::kOverviewPageHeaderSize + bytes.size());
  for (std::uint8_t byte : request.bytes()) out += static_cast<char>(byte);
  appendBigEndian32(out, static_cast<std::uint32_t>(offset));
  appendBigEndian32(out, static_cast<std::uint32_t>(total));
  out += bytes;
  return out;
}

std::string CompanionOverviewPayload::overviewKey(std::string_view pairKey) {
  return hkdfSha256(pairKey, "", wire::kOverviewLabel, kOverviewKeySize);
}

std::string CompanionOverviewPayload::authenticatedData(const Uuid& device, const Uuid& session,
                                                        const Uuid& revision,
                                                        const Uuid& request) {
  // The prefix runs straight into the first UUID; only the UUIDs are separated.
  return std::string(wire::kOverviewContextPrefix) + device.text() + "/" + session.text() + "/" +
         revision.text() + "/" + request.text();
}

std::optional<CompanionOverviewPayload::Page> CompanionOverviewPayload::page(
    const Uuid& request, std::string_view sealed, std::int64_t offset) {
  const auto size = static_cast<std::int64_t>(sealed.size());
  const auto pageSize = static_cast<std::int64_t>(wire::kOverviewPageSize);
  // An offset equal to the size is refused, so no empty last page exists: a box of 896 bytes has
  // pages at 0 and 448 only.
  if (sealed.empty() || sealed.size() > wire::kMaxSealedOverviewSize || offset < 0 ||
      offset % pageSize != 0 || offset >= size) {
    return std::nullopt;
  }
  // substr stops at the box's end, so the last page may be short: 1000 bytes at offset 896 leave
  // 104.
  return Page{request, offset, size,
              std::string(sealed.substr(static_cast<std::size_t>(offset), wire::kOverviewPageSize))};
}

std::optional<std::string> sealOverview(const CompanionOverview& overview, std::string_view pairKey,
                                        std::string_view authenticatedData) {
  std::optional<Json> json = overview.toJson();
  if (!json) return std::nullopt;
  std::string text = dumpJson(*json);
  // The 12-byte nonce and 16-byte tag come on top: 262,116 + 28 = 262,144, the largest box that
  // page accepts.
  if (text.size() > wire::kMaxOverviewJsonSize) return std::nullopt;
  return aes256GcmSeal(CompanionOverviewPayload::overviewKey(pairKey), text, authenticatedData);
}

}  // namespace qm
