#pragma once
// A Bluetooth LE peripheral whose centrals are a test peer on the other end of a Unix socket, so
// that the real companion host can be driven the way a phone drives it.
//
// The socket lives in a fresh 0700 temporary folder, is 0600 itself, and serves one peer that must
// run as the current user (SO_PEERCRED). Each message either way is a frame: a 4-byte big-endian
// length, then that many bytes of a JSON object with a "type". Byte strings are standard Base64,
// UUIDs upper-case text.
//
// From the peer:
//   {"type": "state", "state": "poweredOn" | "poweredOff" | "resetting" | "unsupported" |
//                              "unauthorized" | "unknown"}
//   {"type": "write", "id": N, "central": U, "characteristic": U, "offset": N, "bytes": B}
//   {"type": "read", "id": N, "central": U, "characteristic": U, "offset": N}
//   {"type": "unsubscribe", "central": U, "characteristic": U}
//   any other type: a command for the program that owns the channel
// From the host:
//   {"type": "answer", "id": N, "result": ATT result number, "bytes": B (reads only)}
//   {"type": "notify", "central": U, "characteristic": U, "value": N}
//   {"type": "advertising", "on": true, "services": [U, ...]} and {"type": "advertising", "on": false}
//   {"type": "service", "uuid": U, "characteristics": [U, ...]}: the service is published
//
// A read answer carries at most `kReadPayloadSize` bytes, as one ATT read response at a 185-byte
// MTU does: the peer reads again at the next offset while an answer comes back full.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "platform/peripheral_manager.h"

class QSocketNotifier;

namespace qm::loopback {

inline constexpr std::size_t kReadPayloadSize = 184;

// The listening socket and its one peer.
class Channel {
 public:
  using Receiver = std::function<void(const Json& message)>;

  Channel();
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Creates the folder and the socket; `error` says why not. Messages of the peer go to
  // `receiver`, on the Qt event loop's thread; `ended` runs when the peer goes.
  bool listen(Receiver receiver, std::function<void()> ended, std::string* error);
  const std::string& path() const { return path_; }
  // Sends one frame to the peer; nothing while none is connected.
  void send(const Json& message);

 private:
  void accept();
  void readable();
  void close();

  std::string folder_;
  std::string path_;
  int listener_ = -1;
  int peer_ = -1;
  std::unique_ptr<QSocketNotifier> listenNotifier_;
  std::unique_ptr<QSocketNotifier> peerNotifier_;
  std::string buffer_;
  Receiver receiver_;
  std::function<void()> ended_;
};

// The peripheral manager on top of a channel. Its state is the one the peer last reported.
class PeripheralManagerOverChannel final : public PeripheralManager {
 public:
  PeripheralManagerOverChannel(PeripheralManagerCallbacks callbacks, Channel& channel,
                               PeripheralManagerState state);
  ~PeripheralManagerOverChannel() override;

  // Takes a message of the peer; false when it is not one of a central's.
  bool deliver(const Json& message);

  PeripheralManagerState state() const override { return state_; }
  void removeAllServices() override { service_.reset(); }
  void addService(const PeripheralService& service) override;
  void startAdvertising(const std::vector<Uuid>& serviceUUIDs) override;
  void stopAdvertising() override;
  bool isAdvertising() const override { return advertising_; }
  bool notify(const Uuid& characteristic, const Uuid& central, std::uint8_t value) override;
  void respond(const PeripheralReadRequest& request, AttResult result,
               const std::string& value) override;
  void respond(const PeripheralWriteRequest& request, AttResult result) override;

 private:
  // Runs `work` on a later turn of the event loop, unless the manager is gone by then.
  void post(std::function<void()> work);

  PeripheralManagerCallbacks callbacks_;
  Channel& channel_;
  PeripheralManagerState state_;
  std::optional<PeripheralService> service_;
  bool advertising_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::string_view toString(PeripheralManagerState state);
std::optional<PeripheralManagerState> peripheralStateFromString(std::string_view text);

}  // namespace qm::loopback
