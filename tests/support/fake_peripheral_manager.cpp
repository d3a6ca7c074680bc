/*
 * Stands between the code under test and the test: calls from the former are stored in public
 * records, and calls from the latter run the matching callback at once, on the caller's stack. A
 * callback that was left unset is skipped. The factory hands ownership of each manager to its
 * caller and keeps a bare pointer to the newest, which that manager clears when it is destroyed.
 */
#include "fake_peripheral_manager.h"

#include <utility>

namespace qm::test {

FakePeripheralManager::FakePeripheralManager(PeripheralManagerCallbacks callbacks,
                                             FakePeripheralManagers* owner)
    : callbacks_(std::move(callbacks)), owner_(owner) {}

// Only the newest manager clears the pointer. With A made before B, destroying A leaves B known,
// while destroying B leaves null and does not bring A back.
FakePeripheralManager::~FakePeripheralManager() {
  if (owner_ && owner_->latest_ == this) owner_->latest_ = nullptr;
}

// State and advertising flag change before the callback runs, so code that queries the manager
// from inside it sees the new values. Leaving poweredOn ends advertising, and coming back does not
// resume it: startAdvertising must be called again.
void FakePeripheralManager::reportState(PeripheralManagerState state) {
  state_ = state;
  if (state != PeripheralManagerState::poweredOn) advertising_ = false;
  if (callbacks_.stateUpdated) callbacks_.stateUpdated(state);
}

void FakePeripheralManager::reportServiceAdded(std::optional<std::string> error) {
  if (callbacks_.serviceAdded) callbacks_.serviceAdded(error);
}

void FakePeripheralManager::deliverRead(const PeripheralReadRequest& request) {
  if (callbacks_.readRequested) callbacks_.readRequested(request);
}

void FakePeripheralManager::deliverWrites(const std::vector<PeripheralWriteRequest>& requests) {
  if (callbacks_.writesRequested) callbacks_.writesRequested(requests);
}

void FakePeripheralManager::deliverUnsubscribe(const Uuid& central, const Uuid& characteristic) {
  if (callbacks_.unsubscribed) callbacks_.unsubscribed(central, characteristic);
}

void FakePeripheralManager::deliverReadyToUpdate() {
  if (callbacks_.readyToUpdateSubscribers) callbacks_.readyToUpdateSubscribers();
}

void FakePeripheralManager::startAdvertising(const std::vector<Uuid>& serviceUUIDs) {
  advertisingStarts.push_back(serviceUUIDs);
  advertising_ = true;
}

void FakePeripheralManager::stopAdvertising() {
  ++advertisingStops;
  advertising_ = false;
}

// Refused attempts are recorded too, with `accepted` false. After refuseNotifications(2) two calls
// return false and the third returns true. Running out of refusals triggers no callback; the test
// calls deliverReadyToUpdate itself.
bool FakePeripheralManager::notify(const Uuid& characteristic, const Uuid& central,
                                   std::uint8_t value) {
  const bool accepted = refusals_ == 0;
  if (!accepted) --refusals_;
  notifications.push_back({characteristic, central, value, accepted});
  return accepted;
}

void FakePeripheralManager::respond(const PeripheralReadRequest& request, AttResult result,
                                    const std::string& value) {
  readResponses.push_back({request, result, value});
}

void FakePeripheralManager::respond(const PeripheralWriteRequest& request, AttResult result) {
  writeResponses.push_back({request, result});
}

FakePeripheralManagers::~FakePeripheralManagers() {
  if (latest_) latest_->owner_ = nullptr;
}

// The returned function holds a pointer to this object and may be called repeatedly; each call
// replaces the manager known here, even if the previous one still lives.
PeripheralManagerFactory FakePeripheralManagers::factory() {
  return [this](PeripheralManagerCallbacks callbacks) -> std::unique_ptr<PeripheralManager> {
    auto manager = std::make_unique<FakePeripheralManager>(std::move(callbacks), this);
    ++made_;
    latest_ = manager.get();
    return manager;
  };
}

}  // namespace qm::test
