#pragma once
// The secret store over the desktop's Secret Service (GNOME Keyring, KWallet's Secret Service,
// KeePassXC), through libsecret. Items live in the default collection (the "login" keyring),
// never in the session collection, which forgets them at logout. An item carries exactly the
// attributes it was given and no schema, so its type is the service's generic one. There is no fallback
// to a file: without a Secret Service every call fails and nothing is written anywhere.
//
// Calls are synchronous on the calling (main) thread, like the rest of the companion host's
// store calls; libsecret runs them on a private main context, so no Qt event is handled inside.
// A locked item or collection is unlocked through the service's own prompt; one that stays
// locked is a failure, never "not found".

#include <string>
#include <string_view>

#include "platform/secret_store.h"

namespace qm {

class SecretServiceStore final : public SecretStore {
 public:
  // The label of the items the application adds: its registry of paired devices.
  static constexpr const char* kPairedDevicesLabel = "Quillmere paired devices";

  // `label` names the items this store adds, as keyring managers list them.
  explicit SecretServiceStore(std::string label);

  SecretStoreCopy copy(const SecretAttributes& attributes) override;
  SecretStoreStatus update(const SecretAttributes& attributes, std::string_view secret) override;
  SecretStoreStatus add(const SecretAttributes& attributes, std::string_view secret) override;

  // Forgets libsecret's connection to the service, so that the next call connects anew (tests
  // that start and stop a service use it).
  static void disconnect();

 private:
  std::string label_;
};

}  // namespace qm
