#pragma once
// A byte-stream connection to a local socket as the Codex socket clients see it, so that their
// protocol logic stays free of any socket facility: the runtime hands them a connector that makes
// real Unix-socket connections (unix_socket_connection.h), tests may hand them anything else.
//
// Rules every implementation keeps:
// - Events run on the thread that opened the connection, one at a time, and never from inside a
//   call into the connection (not from the connector, not from `send`), so a client may send or
//   drop the connection from within an event.
// - `ready` comes at most once, first; after `ended` or `failed` nothing more comes.
// - Destroying the connection closes it; no event arrives afterwards. It may be destroyed from
//   within one of its own events.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qm {

class StreamConnection {
 public:
  // The most bytes one `received` event carries.
  static constexpr std::size_t maxReceiveBytes = 65'536;

  struct Events {
    std::function<void()> ready;                          // connected to a trusted peer
    std::function<void(std::string_view bytes)> received;  // 1 … maxReceiveBytes bytes
    std::function<void()> ended;                          // the peer closed the stream
    std::function<void()> failed;  // connecting, the peer check, sending or receiving failed
  };

  virtual ~StreamConnection() = default;

  // Queues `bytes` to be written in order, whole. A write error is reported through `failed`.
  virtual void send(std::string bytes) = 0;
};

// Opens a connection to the Unix-domain stream socket at `path`; the result of connecting comes
// later as `ready` or `failed`. Null when no connection could even be started.
using StreamConnector = std::function<std::unique_ptr<StreamConnection>(
    const std::string& path, StreamConnection::Events events)>;

}  // namespace qm
