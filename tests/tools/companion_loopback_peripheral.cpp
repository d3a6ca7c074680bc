/*
 * Turns bytes from a Unix stream socket into JSON messages, and peripheral manager calls into
 * frames going back. Incoming data passes from the socket notifier into a buffer, is cut into
 * frames there and goes to the receiver given to `listen`; the manager sees a message only when it
 * is handed to `deliver`. The manager's own calls each become one frame, written at once. The
 * manager holds the channel by reference, so the channel must outlive it, and both need a running
 * Qt event loop for their notifiers and zero-delay timers.
 */
#include "companion_loopback_peripheral.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

#include "base/encoding.h"

namespace qm::loopback {

namespace {

// Far above any message of the peer; a larger length means a broken peer.
constexpr std::size_t kMaxFrameSize = 1 << 20;

// The length counts the body alone, most significant byte first: a 300-byte body (0x12C) starts
// with 00 00 01 2C.
std::string frame(const Json& message) {
  const std::string body = dumpJson(message);
  const auto size = static_cast<std::uint32_t>(body.size());
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((size >> shift) & 0xFF);
  return bytes + body;
}

std::optional<Uuid> uuidMember(const Json& message, std::string_view key) {
  std::optional<std::string> text = jsonString(message, key);
  return text ? Uuid::parse(*text) : std::nullopt;
}

// Parsing searches this table alone, so a state added to the enum must be added here as well as to
// `toString`, or `deliver` will ignore it.
constexpr PeripheralManagerState kStates[] = {
    PeripheralManagerState::unknown,      PeripheralManagerState::resetting,
    PeripheralManagerState::unsupported,  PeripheralManagerState::unauthorized,
    PeripheralManagerState::poweredOff,   PeripheralManagerState::poweredOn};

}  // namespace

std::string_view toString(PeripheralManagerState state) {
  switch (state) {
    case PeripheralManagerState::unknown: return "unknown";
    case PeripheralManagerState::resetting: return "resetting";
    case PeripheralManagerState::unsupported: return "unsupported";
    case PeripheralManagerState::unauthorized: return "unauthorized";
    case PeripheralManagerState::poweredOff: return "poweredOff";
    case PeripheralManagerState::poweredOn: return "poweredOn";
  }
  // Reached only by a value that is none of the cases; with no `default` above, compilers can warn
  // about a state left out.
  return "unknown";
}

std::optional<PeripheralManagerState> peripheralStateFromString(std::string_view text) {
  for (PeripheralManagerState state : kStates) {
    if (toString(state) == text) return state;
  }
  return std::nullopt;
}

// ---- Channel.

Channel::Channel() = default;

// Each step checks its member, so this also cleans up after a `listen` that failed half way. A
// notifier goes before its descriptor is closed, and the socket file before its folder, because
// `rmdir` removes only an empty one.
Channel::~Channel() {
  close();
  listenNotifier_.reset();
  if (listener_ >= 0) ::close(listener_);
  if (!path_.empty()) ::unlink(path_.c_str());
  if (!folder_.empty()) ::rmdir(folder_.c_str());
}

// Call it once per channel: the members hold one folder and one descriptor, and the destructor
// releases just those. `error` is written on each failure and must not be null.
bool Channel::listen(Receiver receiver, std::function<void()> ended, std::string* error) {
  receiver_ = std::move(receiver);
  ended_ = std::move(ended);
  // `mkdtemp` replaces the six X in place, so it needs this writable copy.
  std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-loopback-XXXXXX");
  // mkdtemp makes the folder 0700.
  if (::mkdtemp(pattern.data()) == nullptr) {
    *error = std::string("no temporary folder: ") + std::strerror(errno);
    return false;
  }
  folder_ = pattern;
  path_ = folder_ + "/peripheral.sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating zero must fit too, hence `>=`: with a 108-byte `sun_path`, 107 characters pass
  // and 108 are refused.
  if (path_.size() >= sizeof address.sun_path) {
    *error = "socket path too long: " + path_;
    return false;
  }
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  // Non-blocking, so that `accept` returns at once if a waiting connection has vanished before it
  // is taken.
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // The socket file is made 0600 from the start: no moment in which another user could connect.
  const mode_t previous = ::umask(0177);
  // Mask 0177 turns 0777 into 0600. It belongs to the whole process, so it is put back before any
  // return.
  const bool bound = listener_ >= 0 &&
                     ::bind(listener_, reinterpret_cast<const sockaddr*>(&address),
                            sizeof address) == 0;
  ::umask(previous);
  if (!bound || ::chmod(path_.c_str(), 0600) != 0 || ::listen(listener_, 1) != 0) {
    *error = std::string("cannot listen on ") + path_ + ": " + std::strerror(errno);
    return false;
  }
  listenNotifier_ = std::make_unique<QSocketNotifier>(listener_, QSocketNotifier::Read);
  QObject::connect(listenNotifier_.get(), &QSocketNotifier::activated, [this] { accept(); });
  return true;
}

void Channel::accept() {
  // On Linux the new socket does not inherit the listener's non-blocking mode: `send` may block,
  // and `readable` asks for MSG_DONTWAIT itself.
  const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (socket < 0) return;
  ucred credentials{};
  socklen_t length = sizeof credentials;
  // The kernel supplies these credentials, not the peer's messages. A refused connection is still
  // accepted and then closed, since one left waiting would keep the listener readable and its
  // notifier firing.
  const bool sameUser = ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
                        length == sizeof credentials && credentials.uid == ::getuid();
  // One peer at a time, and only one of this user.
  if (!sameUser || peer_ >= 0) {
    ::close(socket);
    return;
  }
  peer_ = socket;
  peerNotifier_ = std::make_unique<QSocketNotifier>(peer_, QSocketNotifier::Read);
  QObject::connect(peerNotifier_.get(), &QSocketNotifier::activated, [this] { readable(); });
}

void Channel::readable() {
  char chunk[65536];
  // One read per activation is enough: the notifier fires again while data is left. Zero means the
  // peer has closed its end.
  const ssize_t count = ::recv(peer_, chunk, sizeof chunk, MSG_DONTWAIT);
  if (count < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (count <= 0) {
    // Closed before `ended_` runs, so a `send` from that callback finds no peer and does nothing.
    close();
    if (ended_) ended_();
    return;
  }
  buffer_.append(chunk, static_cast<std::size_t>(count));
  // One read may hold several frames or only part of one. `peer_` is checked again each turn, in
  // case the connection was closed while the receiver ran.
  while (buffer_.size() >= 4 && peer_ >= 0) {
    std::size_t size = 0;
    // Without the unsigned cast, a byte from 0x80 up would be sign-extended and overwrite the
    // higher bits.
    for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(buffer_[i]);
    // Checked before the body is awaited, so an oversized announcement never fills the buffer.
    // Exactly 1048576 bytes still pass.
    if (size > kMaxFrameSize) {
      close();
      if (ended_) ended_();
      return;
    }
    if (buffer_.size() < 4 + size) return;
    std::optional<Json> message = parseJsonValue(std::string_view(buffer_).substr(4, size));
    // Erased before the receiver runs, so a nested call to `readable` starts at the next frame
    // instead of repeating this one.
    buffer_.erase(0, 4 + size);
    // A body that is not a JSON object is dropped alone; the length has already marked where the
    // next frame starts.
    if (message && message->is_object() && receiver_) receiver_(*message);
  }
}

void Channel::send(const Json& message) {
  if (peer_ < 0) return;
  const std::string bytes = frame(message);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // Blocking: the peer reads everything it is sent before it writes again.
    const ssize_t count = ::send(peer_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    // MSG_NOSIGNAL makes a vanished peer show up here as an error instead of a SIGPIPE that would
    // end the process. Closing the connection is left to `readable`.
    if (count <= 0) return;
    sent += static_cast<std::size_t>(count);
  }
}

// Harmless without a peer. Clearing the buffer keeps half a frame of this peer from being read as
// the start of the next one's; the listener stays open.
void Channel::close() {
  peerNotifier_.reset();
  if (peer_ >= 0) ::close(peer_);
  peer_ = -1;
  buffer_.clear();
}

// ---- The peripheral manager.

PeripheralManagerOverChannel::PeripheralManagerOverChannel(PeripheralManagerCallbacks callbacks,
                                                           Channel& channel,
                                                           PeripheralManagerState state)
    : callbacks_(std::move(callbacks)), channel_(channel), state_(state) {
  // The first state report follows soon after, as a platform manager's does.
  post([this] {
    // `state_` is read when this runs, so a state delivered in the meantime is the one reported.
    if (callbacks_.stateUpdated) callbacks_.stateUpdated(state_);
  });
}

PeripheralManagerOverChannel::~PeripheralManagerOverChannel() { *alive_ = false; }

void PeripheralManagerOverChannel::post(std::function<void()> work) {
  // The pointer expires with the manager's `alive_` member, so work that captured `this` is
  // dropped once the manager is destroyed.
  std::weak_ptr<bool> alive = alive_;
  QTimer::singleShot(0, QCoreApplication::instance(), [alive, work = std::move(work)] {
    if (alive.lock()) work();
  });
}

// Malformed messages of a known type also return true, so the caller does not take them for its
// own commands. A missing type counts as unknown and returns false.
bool PeripheralManagerOverChannel::deliver(const Json& message) {
  const std::string type = jsonString(message, "type").value_or("");
  if (type == "state") {
    std::optional<PeripheralManagerState> state =
        peripheralStateFromString(jsonString(message, "state").value_or(""));
    if (!state) return true;
    state_ = *state;
    // Cleared before the callback, which therefore already sees `isAdvertising()` as false. After
    // a return to `poweredOn` the host must publish and advertise again.
    if (state_ != PeripheralManagerState::poweredOn) {
      service_.reset();
      advertising_ = false;
    }
    if (callbacks_.stateUpdated) callbacks_.stateUpdated(state_);
    return true;
  }
  if (type == "unsubscribe") {
    std::optional<Uuid> central = uuidMember(message, "central");
    std::optional<Uuid> characteristic = uuidMember(message, "characteristic");
    if (central && characteristic && callbacks_.unsubscribed) {
      callbacks_.unsubscribed(*central, *characteristic);
    }
    return true;
  }
  if (type != "read" && type != "write") return false;
  std::optional<Uuid> central = uuidMember(message, "central");
  std::optional<Uuid> characteristic = uuidMember(message, "characteristic");
  std::optional<std::int64_t> id = jsonInteger(message, "id");
  std::optional<std::int64_t> offset = jsonInteger(message, "offset");
  // Such a request is dropped without an answer. The sign is checked before the casts below, where
  // an offset of -1 would become a huge `std::size_t`.
  if (!central || !characteristic || !id || !offset || *id < 0 || *offset < 0) return true;
  if (type == "read") {
    PeripheralReadRequest request{static_cast<PeripheralRequestID>(*id), *central, *characteristic,
                                  static_cast<std::size_t>(*offset)};
    if (callbacks_.readRequested) callbacks_.readRequested(request);
    return true;
  }
  PeripheralWriteRequest request{static_cast<PeripheralRequestID>(*id), *central, *characteristic,
                                 static_cast<std::size_t>(*offset), std::nullopt};
  // Without a "bytes" string the value stays absent, which the host can tell from an empty write.
  if (std::optional<std::string> bytes = jsonString(message, "bytes")) {
    request.value = base64Decode(*bytes);
  }
  if (callbacks_.writesRequested) callbacks_.writesRequested({request});
  return true;
}

// The posted work reads `service_`, not the argument: if the service is removed or the power goes
// before it runs, nothing is sent and `serviceAdded` is not called.
void PeripheralManagerOverChannel::addService(const PeripheralService& service) {
  service_ = service;
  post([this] {
    if (!service_) return;
    Json characteristics = Json::array();
    for (const PeripheralCharacteristic& characteristic : service_->characteristics) {
      characteristics.push_back(characteristic.uuid.text());
    }
    // Sent before the callback, so the peer learns of the service ahead of any advertising the
    // callback starts.
    channel_.send({{"type", "service"},
                   {"uuid", service_->uuid.text()},
                   {"characteristics", characteristics}});
    if (callbacks_.serviceAdded) callbacks_.serviceAdded(std::nullopt);
  });
}

void PeripheralManagerOverChannel::startAdvertising(const std::vector<Uuid>& serviceUUIDs) {
  advertising_ = true;
  Json services = Json::array();
  for (const Uuid& uuid : serviceUUIDs) services.push_back(uuid.text());
  channel_.send({{"type", "advertising"}, {"on", true}, {"services", services}});
}

void PeripheralManagerOverChannel::stopAdvertising() {
  // Also quiet after a loss of power, when `deliver` has already cleared the flag.
  if (!advertising_) return;
  advertising_ = false;
  channel_.send({{"type", "advertising"}, {"on", false}});
}

bool PeripheralManagerOverChannel::notify(const Uuid& characteristic, const Uuid& central,
                                          std::uint8_t value) {
  channel_.send({{"type", "notify"},
                 {"central", central.text()},
                 {"characteristic", characteristic.text()},
                 {"value", value}});
  // `send` reports no failure, so the host is never told to hold back and retry.
  return true;
}

void PeripheralManagerOverChannel::respond(const PeripheralReadRequest& request, AttResult result,
                                           const std::string& value) {
  Json answer = {{"type", "answer"},
                 {"id", request.id},
                 {"result", static_cast<int>(result)}};
  // The request's offset is not applied here, so `value` must already start at it. A 400-byte
  // value read in steps then arrives as 184, 184 and 32 bytes.
  if (result == AttResult::success) {
    answer["bytes"] = base64Encode(std::string_view(value).substr(0, kReadPayloadSize));
  }
  channel_.send(answer);
}

void PeripheralManagerOverChannel::respond(const PeripheralWriteRequest& request,
                                           AttResult result) {
  channel_.send({{"type", "answer"}, {"id", request.id}, {"result", static_cast<int>(result)}});
}

}  // namespace qm::loopback
