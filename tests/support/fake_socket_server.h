#pragma once
// The listening side of the fake peers that tests run on Unix sockets: a socket (mode 0600) whose
// connections are served by the Qt event loop of the thread that creates it. The peer sees each
// connection's bytes as they arrive and writes its answers in blocking mode (small messages).

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QObject;
class QSocketNotifier;

namespace qm::test {

class FakeSocketServer {
 public:
  struct Connection {
    int fd = -1;
    std::string inbox;     // bytes received and not yet consumed by the peer
    bool open = true;
    bool greeted = false;  // for the peer: its protocol's handshake is done
    QSocketNotifier* notifier = nullptr;
  };

  // Listens on `path`; its folder must exist. `received` runs whenever bytes were added to a
  // connection's inbox. Throws std::runtime_error on failure.
  FakeSocketServer(std::filesystem::path path, std::function<void(Connection&)> received);
  ~FakeSocketServer();  // closes every connection and removes the socket file
  FakeSocketServer(const FakeSocketServer&) = delete;
  FakeSocketServer& operator=(const FakeSocketServer&) = delete;

  const std::filesystem::path& path() const { return path_; }
  int acceptedConnections() const { return accepted_; }
  int openConnections() const;
  // The newest connection still open, or null.
  Connection* newestOpen();

  // Writes all of `bytes`; stops quietly when the client went away.
  static void send(const Connection& connection, std::string_view bytes);
  void close(Connection& connection);
  void closeAll();

 private:
  void accept();
  void readable(Connection& connection);

  std::filesystem::path path_;
  std::function<void(Connection&)> received_;
  int listener_ = -1;
  std::unique_ptr<QObject> context_;  // owns the socket notifiers
  std::vector<std::unique_ptr<Connection>> connections_;
  int accepted_ = 0;
};

}  // namespace qm::test
