#pragma once
// A Bluetooth LE peripheral manager that records what the code under test asks of it and lets
// the test deliver the callbacks a real one would: state reports, the outcome of adding a
// service, read and write requests, unsubscriptions and room for notifications.
// `FakePeripheralManagers` is the factory the code under test is given; it keeps track of the
// managers it made while they live.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/peripheral_manager.h"

namespace qm::test {

class FakePeripheralManagers;

class FakePeripheralManager final : public PeripheralManager {
 public:
  struct Notification {
    Uuid characteristic;
    Uuid central;
    std::uint8_t value = 0;
    bool accepted = false;
  };
  struct ReadResponse {
    PeripheralReadRequest request;
    AttResult result;
    std::string value;
  };
  struct WriteResponse {
    PeripheralWriteRequest request;
    AttResult result;
  };

  FakePeripheralManager(PeripheralManagerCallbacks callbacks, FakePeripheralManagers* owner);
  ~FakePeripheralManager() override;

  // ---- What the code under test did.
  std::size_t removeAllServicesCalls = 0;
  std::vector<PeripheralService> addedServices;
  // Every startAdvertising call's list.
  std::vector<std::vector<Uuid>> advertisingStarts;
  std::size_t advertisingStops = 0;
  std::vector<Notification> notifications;
  std::vector<ReadResponse> readResponses;
  std::vector<WriteResponse> writeResponses;

  // The next `count` notifications are refused as if the queue were full.
  void refuseNotifications(std::size_t count) { refusals_ = count; }

  // ---- Callbacks, as the platform would deliver them.
  void reportState(PeripheralManagerState state);
  void reportServiceAdded(std::optional<std::string> error = std::nullopt);
  void deliverRead(const PeripheralReadRequest& request);
  void deliverWrites(const std::vector<PeripheralWriteRequest>& requests);
  void deliverUnsubscribe(const Uuid& central, const Uuid& characteristic);
  void deliverReadyToUpdate();

  // ---- PeripheralManager.
  PeripheralManagerState state() const override { return state_; }
  void removeAllServices() override { ++removeAllServicesCalls; }
  void addService(const PeripheralService& service) override { addedServices.push_back(service); }
  void startAdvertising(const std::vector<Uuid>& serviceUUIDs) override;
  void stopAdvertising() override;
  bool isAdvertising() const override { return advertising_; }
  bool notify(const Uuid& characteristic, const Uuid& central, std::uint8_t value) override;
  void respond(const PeripheralReadRequest& request, AttResult result,
               const std::string& value) override;
  void respond(const PeripheralWriteRequest& request, AttResult result) override;

 private:
  friend class FakePeripheralManagers;

  PeripheralManagerCallbacks callbacks_;
  FakePeripheralManagers* owner_;
  PeripheralManagerState state_ = PeripheralManagerState::unknown;
  bool advertising_ = false;
  std::size_t refusals_ = 0;
};

class FakePeripheralManagers {
 public:
  FakePeripheralManagers() = default;
  FakePeripheralManagers(const FakePeripheralManagers&) = delete;
  FakePeripheralManagers& operator=(const FakePeripheralManagers&) = delete;
  ~FakePeripheralManagers();

  // Makes managers that stay known here; must outlive the code that calls it.
  PeripheralManagerFactory factory();
  // How many managers were made.
  std::size_t made() const { return made_; }
  // The latest manager made, while it lives; null before the first and after it is destroyed.
  FakePeripheralManager* manager() const { return latest_; }

 private:
  friend class FakePeripheralManager;

  std::size_t made_ = 0;
  FakePeripheralManager* latest_ = nullptr;
};

}  // namespace qm::test
