/*
 * Lets a new launch pass its request to a process of the same user that is already running, or
 * take that role itself. claim() checks the folder, encodes the request and takes the file lock;
 * claimLocked() then tries handOver() and, when nothing listens at the socket, listen(). In the
 * process that listens, accept() checks each peer and serve() collects its bytes, acknowledges
 * them and calls the handler. server_ marks the primary role, and error_ carries the reason of a
 * failure; within a claim an empty error_ also means that another try makes sense.
 */
#include "app/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <memory>
#include <utility>

#include "platform/bundle_info.h"
#include "platform/logging.h"

namespace qm {

namespace {

constexpr char kReopenKind = 'R';
constexpr char kURLKind = 'U';
constexpr char kAcknowledgement = 'K';
constexpr std::size_t kLengthBytes = 4;

std::string systemError(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

const Logger& log() {
  static const Logger logger(BundleInfo::bundleIdentifier(), "Instance");
  return logger;
}

// The whole request once `buffer` holds it: its length when complete, 0 while more must come,
// absent when the length cannot be right.
std::optional<std::size_t> completeLength(const QByteArray& buffer) {
  if (static_cast<std::size_t>(buffer.size()) < kLengthBytes) return 0;
  std::size_t length = 0;
  for (std::size_t index = 0; index < kLengthBytes; ++index) {
    // Big-endian: the bytes 00 00 01 02 give 1 * 256 + 2 = 258. The cast keeps bytes from 0x80 up
    // from being sign-extended.
    length = (length << 8) | static_cast<unsigned char>(buffer[static_cast<qsizetype>(index)]);
  }
  // The length counts the kind byte, so zero cannot be right. Refusing a large length here means
  // that serve() does not go on waiting for the rest.
  if (length == 0 || length > SingleInstance::kMaxRequestBytes) return std::nullopt;
  if (static_cast<std::size_t>(buffer.size()) < kLengthBytes + length) return 0;
  // A reopen gives 4 + 1 = 5. Bytes beyond the request are not judged here; decode() and serve()
  // compare this result with what they hold.
  return kLengthBytes + length;
}

}  // namespace

std::filesystem::path SingleInstance::defaultDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime) / "quillmere";
  return std::filesystem::path("/tmp") / ("quillmere-" + std::to_string(::getuid()));
}

std::optional<std::string> SingleInstance::prepareDirectory(
    const std::filesystem::path& directory, uid_t user) {
  const std::string path = directory.string();
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return systemError("Cannot make the folder " + path, errno);
  }
  struct stat status {};
  // lstat() does not follow a link, so a link in the folder's place fails the next test instead of
  // being judged by its target.
  if (::lstat(path.c_str(), &status) != 0) return systemError("Cannot read " + path, errno);
  if (!S_ISDIR(status.st_mode)) return path + " is not a folder";
  if (status.st_uid != user) return path + " belongs to another user";
  // The mask covers the set-ID and sticky bits too: 01700 is also brought back to 0700.
  if ((status.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
    return systemError("Cannot restrict " + path + " to its owner", errno);
  }
  return std::nullopt;
}

SingleInstance::SingleInstance(std::filesystem::path directory, QObject* parent)
    : QObject(parent), directory_(std::move(directory)), user_(::getuid()) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
}

std::optional<std::string> SingleInstance::encode(const LaunchRequest& request) {
  std::string body(1, request.url ? kURLKind : kReopenKind);
  if (request.url) body += *request.url;
  // The kind byte counts, so the longest URL that fits has 65536 - 1 = 65535 bytes.
  if (body.size() > kMaxRequestBytes) return std::nullopt;
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<char>((body.size() >> shift) & 0xff));
  }
  return bytes + body;
}

std::optional<LaunchRequest> SingleInstance::decode(std::string_view bytes) {
  const QByteArray buffer(bytes.data(), static_cast<qsizetype>(bytes.size()));
  const std::optional<std::size_t> length = completeLength(buffer);
  // Absent, incomplete (0) or followed by more.
  if (!length || *length == 0 || *length != bytes.size()) return std::nullopt;
  // completeLength() refused a length of zero, so the kind byte exists.
  const char kind = bytes[kLengthBytes];
  std::string_view rest = bytes.substr(kLengthBytes + 1);
  if (kind == kReopenKind && rest.empty()) return LaunchRequest{};
  if (kind == kURLKind && !rest.empty()) return LaunchRequest{std::string(rest)};
  return std::nullopt;
}

SingleInstance::Outcome SingleInstance::claim(const LaunchRequest& request) {
  if (server_) return Outcome::primary;
  // claimLocked() reads an empty error_ as a reason to go on, so nothing of an earlier claim may
  // remain.
  error_.clear();
  if (auto problem = prepareDirectory(directory_, user_)) {
    error_ = *problem;
    return Outcome::failed;
  }
  const std::optional<std::string> bytes = encode(request);
  if (!bytes) {
    error_ = "The URL is too long to hand to the running Quillmere";
    return Outcome::failed;
  }
  // Launches at the same moment take turns, so that none removes a socket another has just
  // made; the lock ends with the claim.
  const std::string lockPath = (directory_ / "instance.lock").string();
  const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    error_ = systemError("Cannot lock " + lockPath, errno);
    // errno was read above, before close() could change it.
    if (lock >= 0) ::close(lock);
    return Outcome::failed;
  }
  const Outcome outcome = claimLocked(*bytes);
  ::close(lock);
  return outcome;
}

SingleInstance::Outcome SingleInstance::claimLocked(const std::string& bytes) {
  // Twice: a process that is still starting may take the socket between our look and our
  // listen.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (std::optional<Outcome> handed = handOver(bytes)) return *handed;
    if (!error_.empty()) return Outcome::failed;
    // False with an empty error_ means that the address was taken meanwhile; the next round can
    // then hand over to its new owner.
    if (listen()) return Outcome::primary;
    if (!error_.empty()) return Outcome::failed;
  }
  error_ = "Another Quillmere is starting; try again";
  return Outcome::failed;
}

std::optional<SingleInstance::Outcome> SingleInstance::handOver(const std::string& bytes) {
  const QString path = QString::fromStdString(socketPath().string());
  QLocalSocket socket;
  socket.connectToServer(path);
  // Each of the three waits in this method has the full 3000 ms for itself.
  if (!socket.waitForConnected(kHandoverTimeoutMilliseconds)) {
    // No socket file, or a file that nobody listens on: the caller may become the primary. Other
    // errors end the claim, since a process may still be there.
    if (socket.error() == QLocalSocket::ServerNotFoundError ||
        socket.error() == QLocalSocket::ConnectionRefusedError) {
      return std::nullopt;
    }
    error_ = "Cannot reach the running Quillmere: " + socket.errorString().toStdString();
    return Outcome::failed;
  }
  // Checked before the write, so that a URL is not handed to another user's process.
  if (!peerIsUser(socket)) {
    error_ = "The Quillmere socket " + socketPath().string() + " belongs to another user";
    return Outcome::failed;
  }
  socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
  if (!socket.waitForBytesWritten(kHandoverTimeoutMilliseconds) ||
      !socket.waitForReadyRead(kHandoverTimeoutMilliseconds) ||
      socket.read(1) != QByteArray(1, kAcknowledgement)) {
    error_ = "The running Quillmere did not answer";
    return Outcome::failed;
  }
  socket.disconnectFromServer();
  return Outcome::handedOver;
}

bool SingleInstance::listen() {
  const std::string path = socketPath().string();
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0) {
    // Nothing listens on it: a socket of ours left by a process that died is replaced.
    if (!S_ISSOCK(status.st_mode) || status.st_uid != user_) {
      error_ = path + " is not a Quillmere socket of this user; it was left alone";
      return false;
    }
    // A file that vanished by itself serves as well as one removed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      error_ = systemError("Cannot remove the stale socket " + path, errno);
      return false;
    }
    log().notice("Replaced the socket of a Quillmere that is no longer running");
  }
  auto* server = new QLocalServer(this);
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(QString::fromStdString(path))) {
    // An address in use leaves error_ empty, which lets claimLocked() try once more.
    const bool taken = server->serverError() == QAbstractSocket::AddressInUseError;
    if (!taken) error_ = "Cannot listen on " + path + ": " + server->errorString().toStdString();
    delete server;
    return false;
  }
  server_ = server;
  connect(server, &QLocalServer::newConnection, this, &SingleInstance::accept);
  return true;
}

void SingleInstance::accept() {
  // server_ is tested anew for each peer, because serve() can call the request handler before it
  // returns.
  while (server_ && server_->hasPendingConnections()) {
    QLocalSocket* peer = server_->nextPendingConnection();
    if (!peerIsUser(*peer)) {
      log().error("Refused a connection from another user");
      peer->abort();
      peer->deleteLater();
      continue;
    }
    serve(peer);
  }
}

void SingleInstance::serve(QLocalSocket* peer) {
  // A peer that connects and says nothing is dropped after the hand-over time.
  auto* deadline = new QTimer(peer);
  deadline->setSingleShot(true);
  connect(deadline, &QTimer::timeout, peer, [peer] {
    peer->abort();
    peer->deleteLater();
  });
  deadline->start(kHandoverTimeoutMilliseconds);
  connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);

  // Shared, because the connection below keeps one copy of the lambda and the direct call uses
  // another; both must fill the same buffer.
  auto buffer = std::make_shared<QByteArray>();
  auto read = [this, peer, buffer, deadline] {
    // The timer also marks an open request: once it has stopped or fired, later bytes are ignored.
    if (!deadline->isActive()) return;
    buffer->append(peer->readAll());
    const std::optional<std::size_t> length = completeLength(*buffer);
    if (length && *length == 0) return;
    deadline->stop();
    std::optional<LaunchRequest> request;
    // With surplus bytes, say 7 where the length makes 5, the request stays empty and the peer is
    // dropped; the same goes for an impossible length.
    if (length && *length == static_cast<std::size_t>(buffer->size())) {
      request = decode(std::string_view(buffer->constData(), *length));
    }
    if (!request) {
      log().error("Dropped a malformed request from a new launch");
      peer->abort();
      peer->deleteLater();
      return;
    }
    // Acknowledged before the handler runs, so that the new launch does not wait for its work.
    peer->write(QByteArray(1, kAcknowledgement));
    peer->flush();
    peer->disconnectFromServer();
    if (handler_) handler_(*request);
  };
  connect(peer, &QLocalSocket::readyRead, this, read);
  // Bytes may have arrived before the connection was handed to us.
  if (peer->bytesAvailable() > 0) read();
}

std::optional<uid_t> SingleInstance::socketPeerUser(int socketDescriptor) {
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  if (socketDescriptor < 0 ||
      ::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return std::nullopt;
  }
  return credentials.uid;
}

bool SingleInstance::peerIsUser(const QLocalSocket& socket) const {
  const std::optional<uid_t> peer =
      peerUser_ ? peerUser_(static_cast<int>(socket.socketDescriptor())) : std::nullopt;
  // An absent user equals no user, so a peer that cannot be identified is refused.
  return peer == user_;
}

}  // namespace qm
