/*
 * Converts a host name to ASCII with ICU's UTS #46 processor, which is opened on first use and
 * shared by later calls. Each conversion runs twice, once to measure the result and once to fill
 * it.
 */
#include "base/idna.h"

#include <unicode/uidna.h>

#include <cstdint>
#include <limits>
#include <memory>

namespace qm {

namespace {

struct IDNACloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// Null when ICU could not open the processor; the failed attempt is kept, not repeated.
const UIDNA* processor() {
  static const std::unique_ptr<UIDNA, IDNACloser> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    if (U_FAILURE(status)) idna = nullptr;
    return std::unique_ptr<UIDNA, IDNACloser>(idna);
  }();
  return instance.get();
}

// What the caller checks by its own rules, so IDNA's verdict on them does not count.
constexpr std::uint32_t kCallerChecked =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

}  // namespace

std::optional<std::string> idnaASCIIHost(std::string_view host) {
  const UIDNA* idna = processor();
  // ICU takes a 32-bit signed length, so a longer host must be refused before the cast.
  if (!idna || host.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  const auto length = static_cast<std::int32_t>(host.size());
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t needed = uidna_nameToASCII_UTF8(idna, host.data(), length, nullptr, 0, &info, &status);
  // Overflow is the expected outcome of measuring without a buffer.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::string out(static_cast<std::size_t>(needed), '\0');
  // ICU calls do nothing when handed a failure status, so the overflow must be cleared first.
  status = U_ZERO_ERROR;
  info = UIDNA_INFO_INITIALIZER;
  uidna_nameToASCII_UTF8(idna, host.data(), length, out.data(), needed, &info, &status);
  if (U_FAILURE(status) || (info.errors & ~kCallerChecked) != 0) return std::nullopt;
  return out;
}

}  // namespace qm
