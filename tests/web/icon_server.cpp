/*
 * Runs a Python server as a child process and shares a temporary folder with it: routes and bodies
 * are written there, and the request log is read back from there. The server's first output line
 * is its port, which the constructor waits for, so a constructed object is ready to use. The
 * scoped class then swaps the process-wide proxy and TLS defaults and puts the saved ones back at
 * its end.
 */
#include "web/icon_server.h"

#include <QSslCertificate>

#include <algorithm>
#include <stdexcept>

#include "base/files.h"
#include "support/qt_application.h"

namespace qm::test {

IconServer::IconServer() {
  qtApplication();
  // Only the error output is forwarded to the test's own, which leaves standard output to carry
  // the port line.
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(QStringLiteral(QM_PYTHON3),
                 {QStringLiteral(QM_ICON_SERVER), QString::fromStdString(folder_.path().string())});
  if (!process_.waitForStarted(10000)) throw std::runtime_error("icon server did not start");
  // Making the certificates and starting Python take a moment; this bounds a broken start only.
  while (!process_.canReadLine()) {
    if (!process_.waitForReadyRead(30000)) throw std::runtime_error("icon server sent no port");
  }
  bool ok = false;
  port_ = QString::fromUtf8(process_.readLine()).trimmed().toInt(&ok);
  if (!ok || port_ <= 0) throw std::runtime_error("icon server sent no port");
}

IconServer::~IconServer() {
  process_.kill();
  // Waiting here has the server gone before the members are destroyed and its folder with them.
  process_.waitForFinished(10000);
}

QByteArray IconServer::authorityCertificate() const {
  auto read = readFileCapped(folder_ / "ca.pem", 64 * 1024);
  return read ? QByteArray::fromStdString(*read.contents) : QByteArray();
}

void IconServer::setRoutes(const Json& routes) {
  if (!writeFileAtomically(folder_ / "routes.json", routes.dump())) {
    throw std::runtime_error("cannot write the icon server's routes");
  }
}

void IconServer::addBody(const std::string& name, const QByteArray& bytes) {
  if (!writeFileAtomically(folder_ / name, std::string_view(bytes.constData(), bytes.size()))) {
    throw std::runtime_error("cannot write an icon server body");
  }
}

std::vector<std::string> IconServer::requests() const {
  std::vector<std::string> lines;
  auto read = readFileCapped(folder_ / "requests.log", 16 * 1024 * 1024);
  // No readable log counts as no requests.
  if (!read) return lines;
  std::string_view rest = *read.contents;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    lines.emplace_back(rest.substr(0, end));
    // A last line without a newline is kept as it stands. With one, "a/x\nb/y\n" gives two entries
    // and no empty third.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

std::size_t IconServer::requestCount(std::string_view key) const {
  auto lines = requests();
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), key));
}

ScopedIconNetwork::ScopedIconNetwork(const IconServer& server)
    : previousProxy_(QNetworkProxy::applicationProxy()),
      previousConfiguration_(QSslConfiguration::defaultConfiguration()) {
  QNetworkProxy::setApplicationProxy(
      QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                    static_cast<quint16>(server.port())));
  QSslConfiguration configuration = previousConfiguration_;
  // The authority is added to the certificates already trusted, not put in their place.
  configuration.addCaCertificates(QSslCertificate::fromData(server.authorityCertificate()));
  QSslConfiguration::setDefaultConfiguration(configuration);
}

ScopedIconNetwork::~ScopedIconNetwork() {
  // These settings are global, so nested scopes must end in reverse order for the first values to
  // return.
  QNetworkProxy::setApplicationProxy(previousProxy_);
  QSslConfiguration::setDefaultConfiguration(previousConfiguration_);
}

}  // namespace qm::test
