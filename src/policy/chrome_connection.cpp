#include "policy/chrome_connection.h"

namespace qm {

bool isChromeReceiptFresh(const std::optional<Json>& receipt, Date now) {
  if (!receipt || !receipt->is_number()) return false;
  const double age = now.secondsSince1970() - receipt->get<double>();
  // An infinite moment fails one of the two comparisons.
  return age >= 0 && age < kChromeReceiptLifetimeSeconds;
}

}  // namespace qm
