#pragma once
// A secret store in memory. The test puts items in and reads them back, makes the store
// unreachable or locked (every call fails) or refuse writes (reads still work), and counts the
// writes the code under test attempts.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_store.h"

namespace qm::test {

class FakeSecretStore final : public SecretStore {
 public:
  enum class Availability { available, unreachable, locked };

  void setAvailability(Availability availability) { availability_ = availability; }
  // Updates and adds fail while set; reads are not affected.
  void setRefusesWrites(bool refuses) { refusesWrites_ = refuses; }

  // Puts an item in place as another program might have; not counted as a write.
  void put(const SecretAttributes& attributes, std::string secret);
  // The secret of the item with exactly `attributes`, whatever the availability.
  std::optional<std::string> secret(const SecretAttributes& attributes) const;
  std::size_t itemCount() const { return items_.size(); }
  // Calls of `update` and `add`, failed ones included.
  std::size_t writes() const { return writes_; }
  std::size_t adds() const { return adds_; }

  SecretStoreCopy copy(const SecretAttributes& attributes) override;
  SecretStoreStatus update(const SecretAttributes& attributes, std::string_view secret) override;
  SecretStoreStatus add(const SecretAttributes& attributes, std::string_view secret) override;

 private:
  bool reachable() const { return availability_ == Availability::available; }
  // The first item that has every attribute of `attributes`, as the keyring matches.
  std::map<SecretAttributes, std::string>::iterator find(const SecretAttributes& attributes);

  std::map<SecretAttributes, std::string> items_;
  Availability availability_ = Availability::available;
  bool refusesWrites_ = false;
  std::size_t writes_ = 0;
  std::size_t adds_ = 0;
};

}  // namespace qm::test
