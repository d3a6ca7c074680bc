#pragma once
// The application object in this process over the desktop's real services, for the tests of its
// windows on a private display: setup is over, so no window opens for it; website icons are
// never fetched, so the tests reach nothing beyond this machine; no "Open …" button's program
// starts; and paired devices are kept in memory, not in the desktop's keyring. Make it inside an
// ApplicationEnvironment (support/application_environment.h).

#include <memory>
#include <optional>
#include <string>

#include "app/quillmere_app.h"
#include "platform/user_defaults.h"
#include "policy/app_model_settings.h"
#include "support/fake_helper_launcher.h"
#include "support/fake_secret_store.h"

namespace qm::test {

inline std::unique_ptr<QuillmereApp> makeApplicationPastSetup() {
  {
    FileUserDefaults defaults;
    defaults.set(AppModelSettings::kSetupIntroductionVersionKey, 1);
  }
  QuillmereAppDependencies dependencies;
  dependencies.websiteIcons = [](const std::string&, auto done) { done(std::nullopt); };
  dependencies.helpers = std::make_unique<FakeHelperLauncher>();
  dependencies.secrets = std::make_unique<FakeSecretStore>();
  return std::make_unique<QuillmereApp>(std::move(dependencies));
}

}  // namespace qm::test
