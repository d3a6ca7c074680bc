#pragma once
// The user's secret store (the keyring), as the program uses it: one item is found by a set of
// text attributes and holds one secret of bytes. Items are read, replaced and added; the program
// never deletes one. Plain C++, so that domain code may take it; the Secret Service adapter and
// the tests' in-memory fake implement it.
//
// Each call answers at once on the calling thread. A store that cannot be reached, or that is
// locked and not unlocked when asked, answers `failure`: the caller cannot tell an absent item
// from an unreadable one then, and must not treat it as absent.

#include <map>
#include <string>
#include <string_view>

namespace qm {

// Attribute name to value; an item matches when it has every one of them.
using SecretAttributes = std::map<std::string, std::string>;

enum class SecretStoreStatus {
  ok,
  notFound,  // the store answered, and no item has these attributes
  failure,   // unreachable, locked, refused, or any other error
};

struct SecretStoreCopy {
  SecretStoreStatus status = SecretStoreStatus::failure;
  std::string secret;  // the item's bytes when `status` is ok
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The secret of the one item that has `attributes`.
  virtual SecretStoreCopy copy(const SecretAttributes& attributes) = 0;
  // Replaces the secret of the item that has `attributes`; notFound when there is none (nothing
  // is added then).
  virtual SecretStoreStatus update(const SecretAttributes& attributes, std::string_view secret) = 0;
  // Adds an item with exactly `attributes` and `secret`, not synchronised to other computers.
  virtual SecretStoreStatus add(const SecretAttributes& attributes, std::string_view secret) = 0;
};

}  // namespace qm
