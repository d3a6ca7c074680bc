#pragma once
// The runtime's StreamConnection: a non-blocking Unix-domain stream socket served by the Qt event
// loop of the thread that opens it (the observation thread), through socket notifiers. Connecting
// succeeds only when the peer process runs as the current user (SO_PEERCRED), so a socket file
// that passed the path checks cannot be served by another user's process either.

#include <memory>
#include <string>

#include "observers/codex/stream_connection.h"

namespace qm {

class UnixSocketConnection final : public StreamConnection {
 public:
  // Starts connecting at once. Must be called on a thread that runs a Qt event loop; every event
  // is delivered there, and the connection must be destroyed there too.
  UnixSocketConnection(const std::string& path, Events events);
  ~UnixSocketConnection() override;
  UnixSocketConnection(const UnixSocketConnection&) = delete;
  UnixSocketConnection& operator=(const UnixSocketConnection&) = delete;

  void send(std::string bytes) override;

 private:
  class Socket;
  std::shared_ptr<Socket> socket_;
};

// Makes UnixSocketConnection objects on the calling thread.
StreamConnector unixSocketConnector();

}  // namespace qm
