// The pair registry's JSON form and its secret-store item.

#include <utility>

#include "companion/companion_host.h"

namespace qm {

namespace {

using Pair = CompanionProtocol::Pair;
using PairMap = std::map<Uuid, Pair>;

// A map whose keys are UUIDs, as the platform's default JSON coding writes one: an array that
// alternates key and value.
Json pairMapJson(const PairMap& pairs) {
  Json array = Json::array();
  for (const auto& [id, pair] : pairs) {
    array.push_back(id.text());
    array.push_back(pair.toJson());
  }
  return array;
}

// Entries 2n and 2n+1 form one pair, so four elements give two pairs, an empty array gives an
// empty map and three elements are rejected. One bad key or value rejects the whole map rather
// than dropping that entry.
std::optional<PairMap> pairMapFromJson(const Json* value) {
  const Json* array = jsonArray(value);
  if (array == nullptr || array->size() % 2 != 0) return std::nullopt;
  PairMap pairs;
  for (std::size_t i = 0; i < array->size(); i += 2) {
    std::optional<std::string> keyText = jsonString((*array)[i]);
    std::optional<Uuid> id = keyText ? Uuid::parse(*keyText) : std::nullopt;
    std::optional<Pair> pair = Pair::fromJson((*array)[i + 1]);
    if (!id || !pair) return std::nullopt;
    // If two keys parse to the same UUID, the later entry wins.
    pairs.insert_or_assign(*id, std::move(*pair));
  }
  return pairs;
}

}  // namespace

// Empty maps are still written, as empty arrays, because `fromJson` accepts a registry only when
// both members decode.
Json CompanionHost::Registry::toJson() const {
  Json json = Json::object();
  json["pairs"] = pairMapJson(pairs);
  json["removed"] = pairMapJson(removed);
  return json;
}

std::optional<CompanionHost::Registry> CompanionHost::Registry::fromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  std::optional<PairMap> pairs = pairMapFromJson(jsonMember(json, "pairs"));
  std::optional<PairMap> removed = pairMapFromJson(jsonMember(json, "removed"));
  if (!pairs || !removed) return std::nullopt;
  return Registry{std::move(*pairs), std::move(*removed)};
}

// A missing item is an empty registry, while a store failure or undecodable data is absent.
// Callers must keep the two apart: saving an empty registry after a failed read would overwrite
// the stored pairs.
std::optional<CompanionHost::Registry> CompanionHost::Registry::load(SecretStore& store,
                                                                     std::string_view account) {
  SecretStoreCopy copy = store.copy(CompanionProtocol::keychainQuery(account));
  switch (copy.status) {
    case SecretStoreStatus::notFound:
      return Registry{};
    case SecretStoreStatus::failure:
      return std::nullopt;
    case SecretStoreStatus::ok:
      break;
  }
  std::optional<Json> json = parseJsonValue(copy.secret);
  return json ? fromJson(*json) : std::nullopt;
}

// Replaces the whole item. Updating comes first and adding follows only on `notFound`, so the
// first save creates the item; true means the store reported success.
bool CompanionHost::Registry::save(SecretStore& store, std::string_view account) const {
  const SecretAttributes attributes = CompanionProtocol::keychainQuery(account);
  const std::string data = dumpJson(toJson());
  switch (store.update(attributes, data)) {
    case SecretStoreStatus::ok:
      return true;
    case SecretStoreStatus::notFound:
      return store.add(attributes, data) == SecretStoreStatus::ok;
    case SecretStoreStatus::failure:
      return false;
  }
  // Reached only by a status outside the enumeration, which counts as not saved.
  return false;
}

}  // namespace qm
