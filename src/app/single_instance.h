#pragma once
// One Quillmere per user. The first process owns a local socket, "instance", in a folder of ours:
// $XDG_RUNTIME_DIR/quillmere, or /tmp/quillmere-<uid> where that variable is unset or not an
// absolute path. The folder is made 0700; an existing one must be a real folder (no link) owned
// by this user, and is brought back to 0700. A later launch connects, checks with SO_PEERCRED that
// the running process belongs to this user, hands over what it was asked (a URL or a reopen),
// waits for the acknowledgement and ends. The running process checks every peer the same way
// and drops those of another user unheard.
//
// A socket that nothing listens on is left from a process that died: it is replaced when it is
// ours. A socket of another user, live or not, is never used or replaced: the claim fails.
// Launches at the same moment take turns through a lock on "instance.lock" in the same folder.
//
// The wire: one request per connection, a 4-byte big-endian length, then a kind byte ('R' reopen,
// 'U' URL) and the URL's bytes; at most 64 KiB. The answer is the one byte 'K'. Main thread only.

#include <QObject>
#include <QPointer>

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/process_role.h"

class QLocalServer;
class QLocalSocket;

namespace qm {

class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kSocketName = "instance";
  static constexpr std::size_t kMaxRequestBytes = 64 * 1024;
  // How long a launch waits for the running process, and how long the running process waits
  // for a connected peer to finish its request.
  static constexpr int kHandoverTimeoutMilliseconds = 3000;

  enum class Outcome {
    // This process runs the application and listens for later launches.
    primary,
    // A running process took the request; this one should end with status 0.
    handedOver,
    // Neither: `error()` says why. The caller decides whether to run without the socket.
    failed,
  };

  using RequestHandler = std::function<void(const LaunchRequest& request)>;
  // The user of the process at the other end of a connected socket; absent when unknown.
  using PeerUser = std::function<std::optional<uid_t>(int socketDescriptor)>;

  // $XDG_RUNTIME_DIR/quillmere, else /tmp/quillmere-<uid>.
  static std::filesystem::path defaultDirectory();
  // Makes `directory` 0700, or checks an existing one as above. Absent when it is usable, else
  // why not.
  static std::optional<std::string> prepareDirectory(const std::filesystem::path& directory,
                                                     uid_t user);

  // Peers, sockets and the folder must belong to this process's user.
  explicit SingleInstance(std::filesystem::path directory, QObject* parent = nullptr);
  ~SingleInstance() override;

  // Hands `request` to a running instance, or becomes the running one. Blocks for at most a few
  // seconds; call before the event loop runs. Once primary, later calls answer primary.
  Outcome claim(const LaunchRequest& request);
  const std::string& error() const { return error_; }
  std::filesystem::path socketPath() const { return directory_ / kSocketName; }

  // How peers are identified: SO_PEERCRED, unless a test replaces it.
  static std::optional<uid_t> socketPeerUser(int socketDescriptor);
  void setPeerUser(PeerUser peerUser) { peerUser_ = std::move(peerUser); }

  // Receives the requests of later launches, on the main thread, after they were acknowledged.
  void setRequestHandler(RequestHandler handler) { handler_ = std::move(handler); }

  // The request's bytes on the wire; absent when the URL is too long to send.
  static std::optional<std::string> encode(const LaunchRequest& request);
  // A complete request; absent when it is malformed.
  static std::optional<LaunchRequest> decode(std::string_view bytes);

 private:
  Outcome claimLocked(const std::string& bytes);
  // One connection attempt: handed over, failed, or absent when nothing listens.
  std::optional<Outcome> handOver(const std::string& bytes);
  bool listen();
  void accept();
  void serve(QLocalSocket* peer);
  bool peerIsUser(const QLocalSocket& socket) const;

  std::filesystem::path directory_;
  uid_t user_;
  std::string error_;
  QPointer<QLocalServer> server_;
  RequestHandler handler_;
  PeerUser peerUser_ = socketPeerUser;
};

}  // namespace qm
