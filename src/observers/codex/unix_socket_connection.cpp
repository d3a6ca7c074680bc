#include "observers/codex/unix_socket_connection.h"

#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

namespace qm {

// The socket and its notifiers. Owned by one UnixSocketConnection; the events and queued steps
// hold it weakly, so nothing runs once the connection is gone, even when the connection is dropped
// from inside one of its own events.
class UnixSocketConnection::Socket final : public std::enable_shared_from_this<Socket> {
 public:
  explicit Socket(Events events) : events_(std::move(events)) {}
  ~Socket();

  void open(const std::string& path);
  void send(std::string bytes);

 private:
  enum class Phase { connecting, open, finished };

  // Runs `step` from the event loop, unless the socket is gone by then.
  void post(void (Socket::*step)());
  void connectCompleted();
  void connected();
  void readable();
  void writable();
  void flush();
  bool peerIsCurrentUser() const;
  // Ends the connection and reports `failed` from the event loop.
  void failSoon();
  void reportFailed();
  // Stops all socket activity; the descriptor stays open until destruction.
  void finish();
  // Calls a copy of `event`, so that the connection may be dropped while it runs.
  template <typename... Args>
  static void deliver(const std::function<void(Args...)>& event, Args... args) {
    if (!event) return;
    auto copy = event;
    copy(args...);
  }

  Events events_;
  int fd_ = -1;
  Phase phase_ = Phase::connecting;
  std::string outgoing_;
  std::size_t written_ = 0;  // bytes of `outgoing_` already sent
  // Receiver of queued steps and parent of the notifiers; all live on the opening thread.
  std::unique_ptr<QObject> context_;
  QSocketNotifier* readNotifier_ = nullptr;
  QSocketNotifier* writeNotifier_ = nullptr;
};

UnixSocketConnection::Socket::~Socket() {
  // The notifiers go before their descriptor; queued steps go with their receiver.
  context_.reset();
  if (fd_ >= 0) ::close(fd_);
}

void UnixSocketConnection::Socket::open(const std::string& path) {
  context_ = std::make_unique<QObject>();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address.sun_path) ||
      path.find('\0') != std::string::npos) {
    failSoon();
    return;
  }
  std::memcpy(address.sun_path, path.data(), path.size());

  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    failSoon();
    return;
  }
  readNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, context_.get());
  writeNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, context_.get());
  readNotifier_->setEnabled(false);
  writeNotifier_->setEnabled(false);
  const std::weak_ptr<Socket> alive = weak_from_this();
  QObject::connect(readNotifier_, &QSocketNotifier::activated, context_.get(), [alive, this] {
    if (!alive.expired()) readable();
  });
  QObject::connect(writeNotifier_, &QSocketNotifier::activated, context_.get(), [alive, this] {
    if (!alive.expired()) writable();
  });

  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    // Reported from the event loop, never from inside the connector.
    post(&Socket::connected);
  } else if (errno == EINPROGRESS) {
    writeNotifier_->setEnabled(true);  // the outcome shows as writability
  } else {
    // Includes EAGAIN: a listener whose backlog is full is tried again later, not waited for.
    failSoon();
  }
}

void UnixSocketConnection::Socket::post(void (Socket::*step)()) {
  QMetaObject::invokeMethod(
      context_.get(),
      [alive = weak_from_this(), this, step] {
        if (!alive.expired()) (this->*step)();
      },
      Qt::QueuedConnection);
}

void UnixSocketConnection::Socket::connectCompleted() {
  writeNotifier_->setEnabled(false);
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    failSoon();
    return;
  }
  connected();
}

void UnixSocketConnection::Socket::connected() {
  if (phase_ != Phase::connecting) return;
  if (!peerIsCurrentUser()) {
    failSoon();
    return;
  }
  phase_ = Phase::open;
  readNotifier_->setEnabled(true);
  deliver(events_.ready);
}

bool UnixSocketConnection::Socket::peerIsCurrentUser() const {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  return ::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
         length == sizeof credentials && credentials.uid == ::getuid();
}

void UnixSocketConnection::Socket::readable() {
  if (phase_ != Phase::open) return;
  std::string buffer(maxReceiveBytes, '\0');
  const ssize_t count = ::recv(fd_, buffer.data(), buffer.size(), 0);
  if (count > 0) {
    buffer.resize(static_cast<std::size_t>(count));
    deliver<std::string_view>(events_.received, buffer);
  } else if (count == 0) {
    finish();
    deliver(events_.ended);
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    finish();
    deliver(events_.failed);
  }
}

void UnixSocketConnection::Socket::writable() {
  if (phase_ == Phase::connecting) {
    connectCompleted();
  } else if (phase_ == Phase::open) {
    flush();
  }
}

void UnixSocketConnection::Socket::send(std::string bytes) {
  if (phase_ == Phase::finished) return;
  outgoing_ += bytes;
  if (phase_ == Phase::open) flush();
}

void UnixSocketConnection::Socket::flush() {
  while (written_ < outgoing_.size()) {
    const ssize_t count = ::send(fd_, outgoing_.data() + written_, outgoing_.size() - written_,
                                 MSG_NOSIGNAL);
    if (count > 0) {
      written_ += static_cast<std::size_t>(count);
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      writeNotifier_->setEnabled(true);
      return;
    } else {
      // `send` may be inside the client's own code: the failure is reported from the event loop.
      failSoon();
      return;
    }
  }
  outgoing_.clear();
  written_ = 0;
  writeNotifier_->setEnabled(false);
}

void UnixSocketConnection::Socket::failSoon() {
  if (phase_ == Phase::finished) return;
  finish();
  post(&Socket::reportFailed);
}

void UnixSocketConnection::Socket::reportFailed() { deliver(events_.failed); }

void UnixSocketConnection::Socket::finish() {
  phase_ = Phase::finished;
  if (readNotifier_ != nullptr) readNotifier_->setEnabled(false);
  if (writeNotifier_ != nullptr) writeNotifier_->setEnabled(false);
  outgoing_.clear();
  written_ = 0;
}

UnixSocketConnection::UnixSocketConnection(const std::string& path, Events events)
    : socket_(std::make_shared<Socket>(std::move(events))) {
  socket_->open(path);
}

UnixSocketConnection::~UnixSocketConnection() = default;

void UnixSocketConnection::send(std::string bytes) { socket_->send(std::move(bytes)); }

StreamConnector unixSocketConnector() {
  return [](const std::string& path, StreamConnection::Events events) {
    return std::make_unique<UnixSocketConnection>(path, std::move(events));
  };
}

}  // namespace qm
