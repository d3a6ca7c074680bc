#pragma once
// The sealed overview: the overview's JSON in an AES-256-GCM box for one device, bound by its
// additional data to that device, link, overview revision and fetch, and cut into pages that the
// device reads one at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/uuid.h"
#include "policy/companion_overview.h"

namespace qm {

struct CompanionOverviewPayload {
  CompanionOverviewPayload() = delete;

  // One prepared page of a sealed box.
  struct Page {
    Uuid request;             // the device's overview request id
    std::int64_t offset = 0;  // of the page in the box
    std::int64_t total = 0;   // length of the box
    std::string bytes;        // at most 448 bytes of the box from `offset`

    // What a read of the overview characteristic returns: the 16 raw UUID bytes, offset and total
    // as big-endian unsigned 32-bit numbers, then the bytes.
    std::string wireData() const;

    friend bool operator==(const Page&, const Page&) = default;
  };

  // HKDF-SHA256 of the pair key with the empty salt and the overview label: the AES-256 key.
  static std::string overviewKey(std::string_view pairKey);

  // "quillmere<device>/<session>/<revision>/<request>", UUIDs in upper case: 156 bytes. Never
  // sent; both ends build it from what they know.
  static std::string authenticatedData(const Uuid& device, const Uuid& session,
                                       const Uuid& revision, const Uuid& request);

  // The page at `offset`, or absent unless the box is not empty and at most 262,144 bytes and the
  // offset is a multiple of 448 within the box.
  static std::optional<Page> page(const Uuid& request, std::string_view sealed,
                                  std::int64_t offset);
};

// The overview sealed for one device: nonce, ciphertext of its JSON, tag, under the overview key
// of `pairKey`, with a fresh nonce every time. Absent when the overview cannot be written (a
// usedPercent that is not finite) or its JSON is longer than 262,116 bytes.
std::optional<std::string> sealOverview(const CompanionOverview& overview, std::string_view pairKey,
                                        std::string_view authenticatedData);

}  // namespace qm
