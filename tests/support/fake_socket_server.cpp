/*
 * Serves a Unix stream socket from Qt's event loop, so nothing is accepted or read unless that
 * loop runs. Activity on the listener leads to `accept`, which gives the new connection its own
 * notifier; activity there leads to `readable`, which fills the inbox and calls `received_`.
 * Closed connections are marked and stay in the list, so pointers to them remain valid until the
 * server is destroyed.
 */
#include "support/fake_socket_server.h"

#include <QObject>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qm::test {

FakeSocketServer::FakeSocketServer(std::filesystem::path path,
                                   std::function<void(Connection&)> received)
    : path_(std::move(path)), received_(std::move(received)), context_(std::make_unique<QObject>()) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path_.string();
  // Equality is refused too, which leaves room for the terminating zero: with Linux's 108-byte
  // sun_path the longest path is 107 bytes.
  if (text.size() >= sizeof(address.sun_path)) throw std::runtime_error("socket path too long");
  std::memcpy(address.sun_path, text.data(), text.size());
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // The chain stops at the first failure, such as a path that already exists. The mode is set
  // after bind, which creates the file, and before listen, so no client can connect before it
  // applies.
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(text.c_str(), 0600) != 0 || ::listen(listener_, 16) != 0) {
    // Taken before the close below, which may change errno.
    const std::string reason = std::strerror(errno);
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("cannot listen on " + text + ": " + reason);
  }
  auto* notifier = new QSocketNotifier(listener_, QSocketNotifier::Read, context_.get());
  QObject::connect(notifier, &QSocketNotifier::activated, context_.get(), [this] { accept(); });
}

// The notifiers go before the listener is closed, so none watches a dead descriptor. A socket file
// that is already gone raises no error.
FakeSocketServer::~FakeSocketServer() {
  closeAll();
  context_.reset();
  ::close(listener_);
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

int FakeSocketServer::openConnections() const {
  int count = 0;
  for (const auto& connection : connections_) count += connection->open ? 1 : 0;
  return count;
}

FakeSocketServer::Connection* FakeSocketServer::newestOpen() {
  for (auto it = connections_.rbegin(); it != connections_.rend(); ++it) {
    if ((*it)->open) return it->get();
  }
  return nullptr;
}

// One call may take only part of the bytes: if 4 of 10 are accepted, the loop goes on with the
// other 6. MSG_NOSIGNAL turns a vanished client into an error return, where SIGPIPE would end the
// test process.
void FakeSocketServer::send(const Connection& connection, std::string_view bytes) {
  while (connection.open && !bytes.empty()) {
    const ssize_t count = ::send(connection.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;  // the client went away
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

// Closing twice is harmless. The notifier is disabled before its descriptor is closed, because the
// system may give the same number to a new socket; `context_` still owns the notifier.
void FakeSocketServer::close(Connection& connection) {
  if (!connection.open) return;
  connection.open = false;
  connection.notifier->setEnabled(false);
  ::close(connection.fd);
  connection.fd = -1;
}

void FakeSocketServer::closeAll() {
  for (auto& connection : connections_) close(*connection);
}

void FakeSocketServer::accept() {
  const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  ++accepted_;
  auto connection = std::make_unique<Connection>();
  connection->fd = fd;
  connection->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, context_.get());
  // The list may move its unique_ptrs as it grows, but the Connection itself stays put, so the
  // lambda can keep this pointer.
  Connection* raw = connection.get();
  QObject::connect(connection->notifier, &QSocketNotifier::activated, context_.get(),
                   [this, raw] { readable(*raw); });
  connections_.push_back(std::move(connection));
}

// The accepted socket is blocking, hence MSG_DONTWAIT for this read. A result of 0 means that the
// client finished sending, and the connection is closed. A message may arrive in pieces or
// together with others, so `received_` has to find the boundaries in the inbox and remove what it
// has used.
void FakeSocketServer::readable(Connection& connection) {
  if (!connection.open) return;
  char buffer[65536];
  const ssize_t count = ::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (count < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (count <= 0) {
    close(connection);
    return;
  }
  connection.inbox.append(buffer, static_cast<std::size_t>(count));
  received_(connection);
}

}  // namespace qm::test
