#pragma once
// The local websites of the icon cache's tests: tests/web/icon_server.py started as a child
// process for one test, with a certificate made for the run. While a `ScopedIconNetwork` lives,
// every request of this process goes through the server (as its HTTP proxy) and trusts that
// certificate, so "https://<name>.quillmere.test/…" and "https://127.0.0.1:<port>/…" reach it.

#include <QByteArray>
#include <QNetworkProxy>
#include <QProcess>
#include <QSslConfiguration>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "support/temporary_directory.h"

namespace qm::test {

class IconServer {
 public:
  // Starts the server and waits for its port; throws std::runtime_error when it does not start.
  IconServer();
  ~IconServer();
  IconServer(const IconServer&) = delete;
  IconServer& operator=(const IconServer&) = delete;

  int port() const { return port_; }
  // The server's authority certificate (PEM).
  QByteArray authorityCertificate() const;

  // The routes, keyed "<host><path>" (see icon_server.py); replaces earlier ones.
  void setRoutes(const Json& routes);
  // A body file that routes name.
  void addBody(const std::string& name, const QByteArray& bytes);

  // Every request so far, as "<host><path>", in order.
  std::vector<std::string> requests() const;
  std::size_t requestCount(std::string_view key) const;

 private:
  TemporaryDirectory folder_;
  QProcess process_;
  int port_ = 0;
};

// Sends this process's requests through `server` and trusts its authority, until destroyed.
class ScopedIconNetwork {
 public:
  explicit ScopedIconNetwork(const IconServer& server);
  ~ScopedIconNetwork();
  ScopedIconNetwork(const ScopedIconNetwork&) = delete;
  ScopedIconNetwork& operator=(const ScopedIconNetwork&) = delete;

 private:
  QNetworkProxy previousProxy_;
  QSslConfiguration previousConfiguration_;
};

}  // namespace qm::test
