/*
 * Stands in for four C library functions by defining them under the same C names. Each wrapper
 * judges its destination with isLoopback or isLocalName, then either calls the real function found
 * through next, or passes a description to refuse and returns an error. Under one mutex, refuse
 * picks where the report goes: the capture list, the list for requests outside tests, or a failure
 * of the running test. checkAtExit reads the second list when the program ends.
 */
#include "support/network_guard.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

namespace qm::test {

namespace {

// The mutex guards every field, since code under test may open connections from several threads.
struct Refusals {
  std::mutex mutex;
  bool capturing = false;
  std::vector<std::string> captured;
  std::vector<std::string> outsideTests;  // reported when the program ends
};

// Never destroyed: the C library's functions may be called until the very end.
Refusals& refusals() {
  // Built on first use, so a request made by another file's static initialiser already finds it.
  static auto* shared = new Refusals;
  return *shared;
}

// Capturing takes precedence over a running test, which is how a test can provoke refusals without
// failing. The failure is raised after the lock's scope closes: the mutex is not recursive, so a
// request made while the failure is being reported would otherwise deadlock here.
void refuse(std::string what) {
  Refusals& state = refusals();
  {
    std::lock_guard lock(state.mutex);
    if (state.capturing) {
      state.captured.push_back(std::move(what));
      return;
    }
    // Outside a test there is none to fail, so the text is kept for checkAtExit.
    if (::testing::UnitTest::GetInstance()->current_test_info() == nullptr) {
      state.outsideTests.push_back(what);
      return;
    }
  }
  ADD_FAILURE() << "a request would have left this machine: " << what
                << " (tests reach nothing beyond 127.0.0.1)";
}

// Ends the program with status 1 when a request was refused outside any test.
void checkAtExit() {
  Refusals& state = refusals();
  std::lock_guard lock(state.mutex);
  if (state.outsideTests.empty()) return;
  for (const std::string& what : state.outsideTests) {
    std::fprintf(stderr, "a request would have left this machine outside a test: %s\n",
                 what.c_str());
  }
  // _exit flushes no stdio buffers, hence the explicit flush. Calling exit from an exit handler
  // would be undefined.
  std::fflush(stderr);
  ::_exit(1);
}

// Registered before any test runs, so it runs after the Qt application and the tests' other
// process-wide objects are gone.
[[maybe_unused]] const bool kRegistered = [] {
  refusals();
  return std::atexit(checkAtExit) == 0;
}();

bool isLoopback(const sockaddr* address, socklen_t length) {
  if (address == nullptr) return true;  // a connected socket's own destination
  if (address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
    const auto* ip = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(ip->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6))) {
    const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&ip)) return true;
    return IN6_IS_ADDR_V4MAPPED(&ip) && ip.s6_addr[12] == 127;
  }
  // Unix sockets, netlink and the like stay on the machine.
  return address->sa_family != AF_INET && address->sa_family != AF_INET6;
}

// Needs a non-null IPv4 or IPv6 address. The wrappers call it only after isLoopback returned
// false, which it does for no other kind.
std::string describe(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    const auto* ip = reinterpret_cast<const sockaddr_in*>(address);
    ::inet_ntop(AF_INET, &ip->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(ip->sin_port));
  }
  const auto* ip = reinterpret_cast<const sockaddr_in6*>(address);
  ::inet_ntop(AF_INET6, &ip->sin6_addr, text, sizeof text);
  return "[" + std::string(text) + "]:" + std::to_string(ntohs(ip->sin6_port));
}

bool isLocalName(const char* name) {
  if (name == nullptr) return true;  // an address to bind to
  const std::string_view host(name);
  // The leading dot in the suffix matters: "api.localhost" is local, "notlocalhost" is not.
  if (host == "localhost" || host.ends_with(".localhost") || host == "localhost.localdomain") {
    return true;
  }
  unsigned char address[sizeof(in6_addr)];
  if (::inet_pton(AF_INET, name, address) == 1 || ::inet_pton(AF_INET6, name, address) == 1) {
    return true;  // connecting to it is judged by its address
  }
  // One byte is held back so that the zeroed array stays terminated even when a long name is cut
  // off. If the call fails, the name counts as foreign.
  char own[256] = {};
  return ::gethostname(own, sizeof own - 1) == 0 && host == own;
}

// RTLD_NEXT searches the objects loaded after this one. An ordinary look-up could find the wrapper
// itself, which would then call itself forever.
template <typename Function>
Function* next(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

CapturedNetworkRefusals::CapturedNetworkRefusals() {
  std::lock_guard lock(refusals().mutex);
  refusals().capturing = true;
  refusals().captured.clear();
}

CapturedNetworkRefusals::~CapturedNetworkRefusals() {
  std::lock_guard lock(refusals().mutex);
  refusals().capturing = false;
  refusals().captured.clear();
}

std::vector<std::string> CapturedNetworkRefusals::take() {
  std::lock_guard lock(refusals().mutex);
  // Leaves an empty list behind and capturing still on.
  return std::exchange(refusals().captured, {});
}

}  // namespace qm::test

using qm::test::describe;
using qm::test::isLocalName;
using qm::test::isLoopback;
using qm::test::next;
using qm::test::refuse;

extern "C" {

int connect(int fd, const sockaddr* address, socklen_t length) {
  static auto* const real = next<int(int, const sockaddr*, socklen_t)>("connect");
  if (!isLoopback(address, length)) {
    refuse("connect " + describe(address));
    // Set after refuse, whose allocations and output may change errno themselves.
    errno = ENETUNREACH;
    return -1;
  }
  return real(fd, address, length);
}

ssize_t sendto(int fd, const void* buffer, size_t size, int flags, const sockaddr* address,
               socklen_t length) {
  static auto* const real =
      next<ssize_t(int, const void*, size_t, int, const sockaddr*, socklen_t)>("sendto");
  if (!isLoopback(address, length)) {
    refuse("send to " + describe(address));
    errno = ENETUNREACH;
    return -1;
  }
  return real(fd, buffer, size, flags, address, length);
}

// Without a msg_name the socket's connected destination applies, which connect has already judged.
ssize_t sendmsg(int fd, const msghdr* message, int flags) {
  static auto* const real = next<ssize_t(int, const msghdr*, int)>("sendmsg");
  if (message != nullptr && message->msg_name != nullptr &&
      !isLoopback(static_cast<const sockaddr*>(message->msg_name), message->msg_namelen)) {
    refuse("send to " + describe(static_cast<const sockaddr*>(message->msg_name)));
    errno = ENETUNREACH;
    return -1;
  }
  return real(fd, message, flags);
}

int getaddrinfo(const char* name, const char* service, const addrinfo* hints,
                addrinfo** result) {
  static auto* const real =
      next<int(const char*, const char*, const addrinfo*, addrinfo**)>("getaddrinfo");
  if (!isLocalName(name)) {
    refuse("look up " + std::string(name));
    // The error is the return value here, and `result` stays unwritten, so the caller has nothing
    // to free.
    return EAI_NONAME;
  }
  return real(name, service, hints, result);
}

}  // extern "C"
