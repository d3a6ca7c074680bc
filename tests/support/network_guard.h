#pragma once
// Every test program keeps its requests on this machine. network_guard.cpp, linked into each,
// puts its own `connect`, `sendto`, `sendmsg` and `getaddrinfo` in front of the C library's: a
// connection or datagram to an address outside the loopback range (127.0.0.0/8, ::1, and
// ::ffff:127.0.0.0/104) and a look-up of a host name other than localhost, the machine's own name
// or a numeric address are refused before anything is sent (ENETUNREACH, EAI_NONAME), and the
// test running then fails, naming the request. A refusal after the last test ends the program
// with status 1. Unix sockets and D-Bus are untouched. Child processes that tests start are not
// covered; the same rule holds for them by convention.

#include <string>
#include <vector>

namespace qm::test {

// While one lives, refusals are collected here instead of failing the test: for the test of the
// guard itself. One at a time.
class CapturedNetworkRefusals {
 public:
  CapturedNetworkRefusals();
  ~CapturedNetworkRefusals();
  CapturedNetworkRefusals(const CapturedNetworkRefusals&) = delete;
  CapturedNetworkRefusals& operator=(const CapturedNetworkRefusals&) = delete;

  // The refusals since the last call, oldest first: "connect 192.0.2.1:443",
  // "send to [2001:db8::1]:53", "look up example.com".
  std::vector<std::string> take();
};

}  // namespace qm::test
