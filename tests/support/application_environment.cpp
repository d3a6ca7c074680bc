/*
 * Points per-user and system lookups at paths under one home folder by holding a scoped override
 * for each variable.
 */
#include "support/application_environment.h"

#include <optional>
#include <string>

namespace qm::test {

// No folder is created here, only named: home "/tmp/t" gives XDG_DATA_HOME "/tmp/t/.local/share".
// The bus address is a socket path under home, so connecting fails as long as nothing listens
// there.
ApplicationEnvironment::ApplicationEnvironment(const std::filesystem::path& home) {
  auto set = [this](const char* name, std::optional<std::string> value) {
    variables_.push_back(std::make_unique<ScopedEnvironment>(name, std::move(value)));
  };
  set("HOME", home.string());
  set("XDG_CONFIG_HOME", (home / ".config").string());
  set("XDG_DATA_HOME", (home / ".local/share").string());
  set("XDG_CACHE_HOME", (home / ".cache").string());
  set("XDG_STATE_HOME", (home / ".local/state").string());
  set("CLAUDE_CONFIG_DIR", std::nullopt);
  set("CODEX_HOME", std::nullopt);
  set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (home / "no-system-bus").string());
  set("QUILLMERE_CHROME_EXTENSION_ID", std::nullopt);
  set("XDG_DATA_DIRS", (home / "system-data").string());
}

}  // namespace qm::test
