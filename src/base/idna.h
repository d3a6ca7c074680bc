#pragma once
// Host names in the ASCII form browsers report them in.

#include <optional>
#include <string>
#include <string_view>

namespace qm {

// The IDNA ASCII form of a host name (UTS #46, nontransitional, as browsers process hosts):
// "Bücher.example" gives "xn--bcher-kva.example". Letters are mapped to lower case and
// full-width dots to ".". Absent when the name holds a character IDNA does not allow, a label
// that breaks the bidirectional or joiner rules, or a malformed "xn--" label. Label and name
// lengths, hyphen placement and empty labels are left for the caller to judge.
std::optional<std::string> idnaASCIIHost(std::string_view host);

}  // namespace qm
