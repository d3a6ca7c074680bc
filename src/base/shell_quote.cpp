/*
 * Quotes a word bytewise; an embedded quote closes the quoting, then reopens it.
 */
#include "base/shell_quote.h"

namespace qm {

std::string shellQuoted(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace qm
