#pragma once
// Which hosts the website channel may put into an address it opens or fetches. A website rule's
// domain is used as a host only when it is a plain host name, so that no stored or received text
// can make an address point elsewhere; a host on this computer or its local network is never
// fetched from, so that no website can make us probe local services.

#include <string_view>

namespace qm {

// True when `domain` is exactly what `WebsiteRule::normalizedDomain` makes of it: lower case,
// IDNA ASCII, dotted, without "www.", scheme, user, port, path or trailing dot.
bool isPlainWebsiteHost(std::string_view domain);

enum class LocalHostKind {
  none,      // a public name or address
  loopback,  // "localhost", a name ending ".localhost", 127.0.0.0/8, ::1
  local,     // unspecified (0.0.0.0/8, ::), private (10/8, 172.16/12, 192.168/16, fc00::/7),
             // link-local (169.254/16, fe80::/10)
};

// What `host` names, as a URL gives it: a name, a dotted IPv4 address in any form the resolver
// accepts, or an IPv6 address without brackets, perhaps with a zone; one trailing dot is allowed.
// IPv4-mapped IPv6 addresses count as their IPv4 address.
LocalHostKind localHostKind(std::string_view host);

}  // namespace qm
