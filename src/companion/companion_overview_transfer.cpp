// The overview transfer: a device fetches the sealed overview page by page. The overview is
// sealed once per fetch, at offset 0, and every later page of that fetch is cut from the same
// box, so a fetch never mixes two overviews. Each central holds at most one box and one page.
//
// Nothing here answers the device: a request that cannot be served leaves the page it had, and
// the device tells from the page's header (request, offset, total) whether it is the one asked for.

#include <cstdint>
#include <optional>
#include <string>

#include "companion/companion_host.h"
#include "companion/companion_overview_payload.h"

namespace qm {

void CompanionHost::handleOverviewRequest(const CompanionProtocol::Message& message,
                                          std::string_view pairKey, const Uuid& central) {
  if (!message.overviewRequestID || !message.overviewRevision || !message.overviewOffset) return;
  const Uuid& request = *message.overviewRequestID;
  const Uuid& revision = *message.overviewRevision;
  const std::int64_t offset = *message.overviewOffset;

  if (offset == 0) {
    // A new fetch, only of the current overview.
    if (!overview_ || overviewRevision_ != revision) return;
    const std::string additionalData =
        CompanionOverviewPayload::authenticatedData(message.device, message.session, revision,
                                                    request);
    std::optional<std::string> sealed = sealOverview(*overview_, pairKey, additionalData);
    if (!sealed) return;
    overviewTransfers_.insert_or_assign(
        central, OverviewTransfer{request, revision, std::move(*sealed), std::nullopt});
  }

  auto transfer = overviewTransfers_.find(central);
  if (transfer == overviewTransfers_.end() || transfer->second.request != request ||
      transfer->second.revision != revision) {
    return;
  }
  std::optional<CompanionOverviewPayload::Page> page =
      CompanionOverviewPayload::page(request, transfer->second.sealed, offset);
  if (!page) return;
  transfer->second.page = page->wireData();
}

}  // namespace qm
