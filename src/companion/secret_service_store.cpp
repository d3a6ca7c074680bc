/*
 * Reads and writes secrets by attributes, starting each operation with a fresh request for the
 * service proxy. Reading and updating then go through one search, which reports a service failure
 * apart from an empty result; adding skips the search and creates an item directly. GLib
 * references and most errors are held by the small owners below, so an early return releases them.
 */
#include "companion/secret_service_store.h"

#include <libsecret/secret.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>


namespace qm {

namespace {

// Owners of GLib references.
struct ObjectUnref {
  // unique_ptr skips its deleter for null, so these owners need no null checks of their own.
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

// The table owns duplicates of the names and values and frees them with g_free, so it does not
// depend on `attributes` staying alive.
std::unique_ptr<GHashTable, TableUnref> table(const SecretAttributes& attributes) {
  std::unique_ptr<GHashTable, TableUnref> result(
      g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  for (const auto& [name, value] : attributes) {
    g_hash_table_insert(result.get(), g_strdup(name.c_str()), g_strdup(value.c_str()));
  }
  return result;
}

// Opens a session along with the proxy, since secrets can only be transferred within one. Null
// stands for any failure; the error's details are dropped.
GObjectPtr<SecretService> connectService() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (error != nullptr) {
    g_error_free(error);
    if (service != nullptr) g_object_unref(service);
    return nullptr;
  }
  return GObjectPtr<SecretService>(service);
}

// The items with `attributes` in any collection, unlocked where the service's prompt allows.
// Absent when the service fails; an item still locked counts as a failure.
std::optional<std::vector<GObjectPtr<SecretItem>>> search(SecretService* service,
                                                          const SecretAttributes& attributes) {
  auto query = table(attributes);
  GError* error = nullptr;
  // No schema: it would add an attribute (or an item type) of its own to what is stored.
  GList* found = secret_service_search_sync(
      service, nullptr, query.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                     SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &error);
  // The search hands over both the list and a reference to each item. The vector adopts the
  // references, so only the list nodes are freed, and this happens before the error check so that
  // neither leaks.
  std::vector<GObjectPtr<SecretItem>> items;
  for (GList* entry = found; entry != nullptr; entry = entry->next) {
    items.emplace_back(static_cast<SecretItem*>(entry->data));
  }
  g_list_free(found);
  if (error != nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  for (const auto& item : items) {
    if (secret_item_get_locked(item.get())) return std::nullopt;
  }
  return items;
}

// The explicit length lets a secret contain zero bytes, and libsecret copies the bytes, so the
// view need not outlive this call.
std::unique_ptr<SecretValue, ValueUnref> valueOf(std::string_view secret) {
  return std::unique_ptr<SecretValue, ValueUnref>(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
}

}  // namespace

SecretServiceStore::SecretServiceStore(std::string label) : label_(std::move(label)) {}

// The proxy is shared by the whole process, so this affects every store, not just one.
void SecretServiceStore::disconnect() { secret_service_disconnect(); }

SecretStoreCopy SecretServiceStore::copy(const SecretAttributes& attributes) {
  auto service = connectService();
  if (!service) return {};
  auto items = search(service.get(), attributes);
  if (!items) return {};
  if (items->empty()) return {SecretStoreStatus::notFound, {}};
  // When several items match, the first one found is read. Its secret was loaded by the search, so
  // no further request is made here.
  std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(items->front().get()));
  if (!value) return {};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return {SecretStoreStatus::ok, std::string(bytes, length)};
}

// Writes the secret to every match, not just the first, so a later copy() gets the new value
// whichever item comes first. The first failed write ends the loop, and items written before it
// keep the new secret.
SecretStoreStatus SecretServiceStore::update(const SecretAttributes& attributes,
                                             std::string_view secret) {
  auto service = connectService();
  if (!service) return SecretStoreStatus::failure;
  auto items = search(service.get(), attributes);
  if (!items) return SecretStoreStatus::failure;
  if (items->empty()) return SecretStoreStatus::notFound;
  auto value = valueOf(secret);
  for (const auto& item : *items) {
    GError* error = nullptr;
    if (!secret_item_set_secret_sync(item.get(), value.get(), nullptr, &error)) {
      if (error != nullptr) g_error_free(error);
      return SecretStoreStatus::failure;
    }
  }
  return SecretStoreStatus::ok;
}

// Does not look for an existing match: without the replace flag, a second call with equal
// attributes creates a second item. A caller that wants one item tries update() first and adds on
// notFound.
SecretStoreStatus SecretServiceStore::add(const SecretAttributes& attributes,
                                          std::string_view secret) {
  auto service = connectService();
  if (!service) return SecretStoreStatus::failure;
  GError* error = nullptr;
  // The default collection only: the session collection would lose the item at logout.
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
  // Takes the error only after the call above has filled it in. Past the next check `error` is
  // null again, as GLib requires before it is passed to the unlock.
  std::unique_ptr<GError, ErrorFree> failed(error);
  if (failed || !collection) return SecretStoreStatus::failure;
  if (secret_collection_get_locked(collection.get())) {
    // A one-node list on the stack; it borrows the collection and must not be freed, unlike
    // `unlocked`, which comes with references of its own.
    GList objects{collection.get(), nullptr, nullptr};
    GList* unlocked = nullptr;
    secret_service_unlock_sync(service.get(), &objects, nullptr, &unlocked, &error);
    failed.reset(error);
    g_list_free_full(unlocked, g_object_unref);
    // The lock is read again because the absence of an error does not prove that the collection
    // was opened.
    if (failed || secret_collection_get_locked(collection.get())) {
      return SecretStoreStatus::failure;
    }
  }
  auto values = table(attributes);
  auto value = valueOf(secret);
  error = nullptr;
  GObjectPtr<SecretItem> item(secret_item_create_sync(collection.get(), nullptr, values.get(),
                                                      label_.c_str(), value.get(),
                                                      SECRET_ITEM_CREATE_NONE, nullptr, &error));
  failed.reset(error);
  // The returned item serves only as proof of creation; dropping its reference leaves the stored
  // item in place.
  return failed || !item ? SecretStoreStatus::failure : SecretStoreStatus::ok;
}

}  // namespace qm
