// The companion host's device management: renaming a paired device, including it in mobile
// blocking or leaving it out, and removing it.

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "companion/companion_host.h"

namespace qm {

bool CompanionHost::rename(const Uuid& device, std::string_view name) {
  const std::string trimmed = trimmedWhitespace(name);
  if (trimmed.empty()) return false;
  auto pair = registry_.pairs.find(device);
  if (pair == registry_.pairs.end() || findDevice(device) == nullptr) return false;
  if (pair->second.name == trimmed) return true;
  // The name is this computer's label for the device: stored as typed, of any length, and
  // never sent.
  if (!changeRegistry([&device, &trimmed](Registry& registry) {
        if (auto stored = registry.pairs.find(device); stored != registry.pairs.end()) {
          stored->second.name = trimmed;
        }
      })) {
    return false;
  }
  // A save after a failed read may have brought another registry: the device must still be in it.
  if (!registry_.pairs.contains(device)) return false;
  return updateDevice(device, [&trimmed](Device& row) { row.name = trimmed; });
}

void CompanionHost::setBlockingEnabled(bool enabled, const Uuid& device) {
  const Device* row = findDevice(device);
  if (row == nullptr || row->isBlockingEnabled == enabled) return;
  updateDevice(device, [enabled](Device& changed) { changed.isBlockingEnabled = enabled; });
  defaults_.set(deviceBlockingKey(device), enabled);
  sendPolicy(device);
}

void CompanionHost::remove(const Uuid& device) {
  if (!registry_.pairs.contains(device)) return;
  if (!changeRegistry([&device](Registry& registry) {
        auto pair = registry.pairs.find(device);
        if (pair == registry.pairs.end()) return;
        registry.removed.insert_or_assign(device, std::move(pair->second));
        registry.pairs.erase(pair);
      })) {
    // The view stays silent; the device stays paired. Neither its name nor its id is logged.
    logger_.error("A paired device could not be removed: the keyring refused the change");
    return;
  }
  if (const std::optional<Test>& test = test_.get(); test && test->device == device) endTest();
  sendRemove(device);
  std::vector<Device> devices = devices_.get();
  std::erase_if(devices, [&device](const Device& row) { return row.id == device; });
  devices_.set(std::move(devices));
  defaults_.remove(deviceBlockingKey(device));
}

}  // namespace qm
