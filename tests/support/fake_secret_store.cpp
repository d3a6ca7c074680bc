/*
 * Holds secrets in a map keyed by their full attribute set, and looks them up in two ways. The
 * test's `put` and `secret` use the exact key and ignore availability. The store interface matches
 * by subset through `find`, and fails before any lookup when the store is not available.
 */
#include "fake_secret_store.h"

#include <algorithm>

namespace qm::test {

void FakeSecretStore::put(const SecretAttributes& attributes, std::string secret) {
  items_[attributes] = std::move(secret);
}

std::optional<std::string> FakeSecretStore::secret(const SecretAttributes& attributes) const {
  auto it = items_.find(attributes);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

// Extra attributes on an item do not prevent a match: {a:1} finds an item {a:1, b:2}, but {a:1,
// c:3} does not. An empty query matches the first item, if there is one. Among several matches the
// map's key order decides, not the order of insertion.
std::map<SecretAttributes, std::string>::iterator FakeSecretStore::find(
    const SecretAttributes& attributes) {
  return std::find_if(items_.begin(), items_.end(), [&](const auto& item) {
    return std::all_of(attributes.begin(), attributes.end(), [&](const auto& attribute) {
      auto found = item.first.find(attribute.first);
      return found != item.first.end() && found->second == attribute.second;
    });
  });
}

SecretStoreCopy FakeSecretStore::copy(const SecretAttributes& attributes) {
  if (!reachable()) return {SecretStoreStatus::failure, {}};
  auto it = find(attributes);
  if (it == items_.end()) return {SecretStoreStatus::notFound, {}};
  return {SecretStoreStatus::ok, it->second};
}

SecretStoreStatus FakeSecretStore::update(const SecretAttributes& attributes,
                                          std::string_view secret) {
  // Counted before the checks, so that refused attempts show up as well.
  ++writes_;
  if (!reachable() || refusesWrites_) return SecretStoreStatus::failure;
  auto it = find(attributes);
  if (it == items_.end()) return SecretStoreStatus::notFound;
  // Only the secret changes; the item keeps its full attributes even when the query named fewer.
  it->second = std::string(secret);
  return SecretStoreStatus::ok;
}

// The duplicate check uses the subset match, so the order of adding matters: {a:1} is refused once
// {a:1, b:2} exists, while {a:1, b:2} is accepted next to an existing {a:1}.
SecretStoreStatus FakeSecretStore::add(const SecretAttributes& attributes,
                                       std::string_view secret) {
  ++writes_;
  ++adds_;
  if (!reachable() || refusesWrites_) return SecretStoreStatus::failure;
  // A second item with the same attributes is refused, so an add that should have been an
  // update shows.
  if (find(attributes) != items_.end()) return SecretStoreStatus::failure;
  items_[attributes] = std::string(secret);
  return SecretStoreStatus::ok;
}

}  // namespace qm::test
