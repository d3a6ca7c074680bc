#pragma once
// This computer as a Bluetooth LE peripheral: it publishes a GATT service, advertises it, and
// answers the reads and writes of the centrals (the phones) that connect to it. Plain C++, so
// that the companion host may take it; the BlueZ adapter and the tests' fake implement it.
//
// A manager is made by a `PeripheralManagerFactory` with the callbacks it reports through. It
// reports its state first and again on every change; only a powered-on manager publishes
// services and advertises. Callbacks arrive on the main thread, never from inside a call the
// program makes on the manager, and never after the manager is destroyed. A central is known by
// the UUID the platform gives it; characteristics by their own UUIDs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.h"

namespace qm {

// In the order the Mac's Bluetooth framework numbers them.
enum class PeripheralManagerState {
  unknown,  // not reported yet
  resetting,
  unsupported,
  unauthorized,
  poweredOff,
  poweredOn
};

// ATT results that answer a request. Other results keep their protocol number.
enum class AttResult : std::uint8_t {
  success = 0x00,
  attributeNotFound = 0x0A,
  invalidAttributeValueLength = 0x0D,
};

struct PeripheralCharacteristic {
  // Property bits, as GATT numbers them.
  static constexpr std::uint8_t kRead = 0x02;
  static constexpr std::uint8_t kWrite = 0x08;
  static constexpr std::uint8_t kNotify = 0x10;
  // Permission bits of the attribute.
  static constexpr std::uint8_t kReadable = 0x01;
  static constexpr std::uint8_t kWriteable = 0x02;

  Uuid uuid;
  std::uint8_t properties = 0;
  std::uint8_t permissions = 0;
  // No fixed value: every read and write reaches the program.

  friend bool operator==(const PeripheralCharacteristic&,
                         const PeripheralCharacteristic&) = default;
};

struct PeripheralService {
  Uuid uuid;
  bool primary = true;
  std::vector<PeripheralCharacteristic> characteristics;  // in this order

  friend bool operator==(const PeripheralService&, const PeripheralService&) = default;
};

// Identifies one request until it is answered.
using PeripheralRequestID = std::uint64_t;

struct PeripheralReadRequest {
  PeripheralRequestID id = 0;
  Uuid central;
  Uuid characteristic;
  std::size_t offset = 0;

  friend bool operator==(const PeripheralReadRequest&, const PeripheralReadRequest&) = default;
};

struct PeripheralWriteRequest {
  PeripheralRequestID id = 0;
  Uuid central;
  Uuid characteristic;
  std::size_t offset = 0;
  std::optional<std::string> value;  // absent when the central sent none

  friend bool operator==(const PeripheralWriteRequest&, const PeripheralWriteRequest&) = default;
};

// What a manager reports. An empty function is not called.
struct PeripheralManagerCallbacks {
  std::function<void(PeripheralManagerState state)> stateUpdated;
  // The service given to `addService` is published; `error` says why it is not.
  std::function<void(const std::optional<std::string>& error)> serviceAdded;
  // Each request must be answered once with `respond`.
  std::function<void(const PeripheralReadRequest& request)> readRequested;
  // The writes that arrived together; the first of them must be answered once, for all.
  std::function<void(const std::vector<PeripheralWriteRequest>& requests)> writesRequested;
  std::function<void(const Uuid& central, const Uuid& characteristic)> unsubscribed;
  // A notification refused because the queue was full can be sent again now.
  std::function<void()> readyToUpdateSubscribers;
};

class PeripheralManager {
 public:
  virtual ~PeripheralManager() = default;

  virtual PeripheralManagerState state() const = 0;

  virtual void removeAllServices() = 0;
  // Publishes `service`; `serviceAdded` tells the outcome later.
  virtual void addService(const PeripheralService& service) = 0;

  // Advertises exactly the list of `serviceUUIDs`: no name, no other data.
  virtual void startAdvertising(const std::vector<Uuid>& serviceUUIDs) = 0;
  virtual void stopAdvertising() = 0;
  virtual bool isAdvertising() const = 0;

  // Notifies `central`, which subscribed to `characteristic`, of the one-byte value `value`.
  // False when the outgoing queue is full; `readyToUpdateSubscribers` follows when it has room.
  virtual bool notify(const Uuid& characteristic, const Uuid& central, std::uint8_t value) = 0;

  // Answers a read with `result`; on success `value` is what the central receives.
  virtual void respond(const PeripheralReadRequest& request, AttResult result,
                       const std::string& value) = 0;
  // Answers the writes that arrived with `request` (the first of them) with `result`.
  virtual void respond(const PeripheralWriteRequest& request, AttResult result) = 0;
};

// Makes a manager that reports through `callbacks`; its first state report follows soon after.
using PeripheralManagerFactory =
    std::function<std::unique_ptr<PeripheralManager>(PeripheralManagerCallbacks callbacks)>;

}  // namespace qm
