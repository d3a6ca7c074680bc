/*
 * Runs SecretServiceStore against a real gnome-keyring-daemon on a private session bus, and
 * against a bus without one. The fixture points the home, the XDG folders and the bus address at
 * temporary places before GLib connects; a test that needs the daemon then calls startKeyring
 * before it uses the store. Items are written and read through the store, while storedItem asks
 * libsecret directly, so the result is also checked from outside the store. The registry test
 * saves and loads a CompanionHost::Registry through the same store. GLib's session connection is
 * shared by the whole process, so teardown closes it before the next test brings another bus.
 */
#include "companion/secret_service_store.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <QDBusConnectionInterface>
#include <QProcess>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "companion/companion_host.h"
#include "companion/companion_pairing.h"
#include "companion/companion_protocol.h"
#include "companion/glib_session_bus.h"
#include "support/private_bus.h"
#include "support/qt_application.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

namespace qm {
namespace {

constexpr const char* kKeyringDaemon = "/usr/bin/gnome-keyring-daemon";

// A temporary home and a private session bus for libsecret; gnome-keyring-daemon on it when a
// test starts it, unlocked, with a fresh "login" keyring in the temporary home.
class SecretServiceStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = test::privateBusUnavailable()) GTEST_SKIP() << *reason;
    test::qtApplication();
    std::filesystem::create_directories(home / "run");
    // The XDG specification wants the runtime folder open to its owner only, mode 0700.
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    environment.emplace_back(std::make_unique<test::ScopedEnvironment>("HOME", home.path().string()));
    // All four lie inside the temporary home, so a file written to one of them shows up in the
    // folder walk of the test without a Secret Service.
    for (const auto& [name, folder] : {std::pair{"XDG_DATA_HOME", "data"},
                                       std::pair{"XDG_CONFIG_HOME", "config"},
                                       std::pair{"XDG_CACHE_HOME", "cache"},
                                       std::pair{"XDG_RUNTIME_DIR", "run"}}) {
      environment.emplace_back(
          std::make_unique<test::ScopedEnvironment>(name, (home / folder).string()));
    }
    bus = std::make_unique<test::PrivateBus>();
    environment.emplace_back(std::make_unique<test::ScopedEnvironment>(
        "DBUS_SESSION_BUS_ADDRESS", bus->address().toStdString()));
    test::openGlibSessionBus();
  }

  void TearDown() override {
    // GLib lets go while the bus still runs and its address is still set. The daemon is then
    // killed and waited for, so it is gone before its bus and home are.
    test::closeGlibSessionBus();
    if (keyring.state() != QProcess::NotRunning) {
      keyring.kill();
      keyring.waitForFinished();
    }
    bus.reset();
    environment.clear();
  }

  // Starts the keyring daemon; false (with the test skipped) when it is not installed.
  bool startKeyring() {
    if (!std::filesystem::exists(kKeyringDaemon)) {
      return false;
    }
    keyring.setProgram(kKeyringDaemon);
    // --foreground keeps the daemon as this QProcess's own child, so TearDown can kill it;
    // --unlock makes it read the password from standard input.
    keyring.setArguments({"--foreground", "--unlock", "--components=secrets"});
    keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    keyring.start();
    keyring.write("test password");
    // The password is read up to the end of input, so the daemon would go on waiting without this.
    keyring.closeWriteChannel();
    QDBusConnection probe = bus->connect("probe");
    // libsecret can reach the daemon once it owns this name. The result is also false when that
    // takes too long.
    return test::runEventLoopUntil(
        [&] {
          return probe.interface()
              ->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"))
              .value();
        },
        30);
  }

  // The attributes and the collection of the one item with `attributes`, read back through
  // libsecret; absent when there is not exactly one.
  struct StoredItem {
    SecretAttributes attributes;
    std::string path;
  };
  std::optional<StoredItem> storedItem(const SecretAttributes& attributes) {
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
    if (service == nullptr) return std::nullopt;
    // Without destroy functions the table only borrows the strings of the attributes, which
    // outlive it.
    GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
    for (const auto& [name, value] : attributes) {
      g_hash_table_insert(query, const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
    }
    // SECRET_SEARCH_ALL is needed to see duplicates, as libsecret otherwise returns a single
    // match. A failed search gives null and ends as absent, like no match.
    GList* items = secret_service_search_sync(service, nullptr, query, SECRET_SEARCH_ALL, nullptr,
                                              nullptr);
    g_hash_table_unref(query);
    std::optional<StoredItem> result;
    if (items != nullptr && items->next == nullptr) {
      auto* item = static_cast<SecretItem*>(items->data);
      StoredItem stored;
      // An item's object path begins with its collection's path, which is how the caller learns
      // the keyring it is in.
      stored.path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
      GHashTable* found = secret_item_get_attributes(item);
      GHashTableIter iterator;
      gpointer key = nullptr;
      gpointer value = nullptr;
      g_hash_table_iter_init(&iterator, found);
      while (g_hash_table_iter_next(&iterator, &key, &value)) {
        // Copied into std::string, as the table is released below.
        stored.attributes[static_cast<const char*>(key)] = static_cast<const char*>(value);
      }
      g_hash_table_unref(found);
      result = stored;
    }
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    return result;
  }

  test::TemporaryDirectory home;
  std::vector<std::unique_ptr<test::ScopedEnvironment>> environment;
  std::unique_ptr<test::PrivateBus> bus;
  QProcess keyring;
  SecretServiceStore store{"Quillmere test items"};
  const SecretAttributes query = CompanionProtocol::keychainQuery(CompanionHost::kRegistryAccount);
};

TEST_F(SecretServiceStoreTest, SavesIntoTheLoginKeyringAndReadsBack) {
  if (!startKeyring()) GTEST_SKIP() << "gnome-keyring is not installed (scripts/setup installs it)";

  // Nothing saved yet.
  EXPECT_EQ(store.copy(query).status, SecretStoreStatus::notFound);
  // An update must not create the item; that is left to add.
  EXPECT_EQ(store.update(query, "first"), SecretStoreStatus::notFound);

  EXPECT_EQ(store.add(query, "{\"pairs\":[],\"removed\":[]}"), SecretStoreStatus::ok);
  SecretStoreCopy copy = store.copy(query);
  EXPECT_EQ(copy.status, SecretStoreStatus::ok);
  EXPECT_EQ(copy.secret, "{\"pairs\":[],\"removed\":[]}");

  // An update replaces the one item's bytes.
  EXPECT_EQ(store.update(query, "second ✓"), SecretStoreStatus::ok);
  copy = store.copy(query);
  EXPECT_EQ(copy.status, SecretStoreStatus::ok);
  EXPECT_EQ(copy.secret, "second ✓");

  // One add and one update have succeeded, so a second item here would mean that the update added
  // instead of replacing.
  std::optional<StoredItem> item = storedItem(query);
  ASSERT_TRUE(item.has_value()) << "exactly one item expected";
  // Exactly the two attributes of the query. gnome-keyring lists the item's type among them, and
  // that is the generic-password type, as for the Mac's item.
  SecretAttributes attributes = item->attributes;
  // Taken out only if listed, so the comparison below holds whether or not the daemon reports the
  // type.
  if (auto type = attributes.find("xdg:schema"); type != attributes.end()) {
    EXPECT_EQ(type->second, "org.freedesktop.Secret.Generic");
    attributes.erase(type);
  }
  EXPECT_EQ(attributes, query);
  // In the login keyring, never the session collection.
  EXPECT_EQ(item->path.rfind("/org/freedesktop/secrets/collection/login/", 0), 0u) << item->path;

  // Another account is another item.
  const SecretAttributes other = CompanionProtocol::keychainQuery("other");
  EXPECT_EQ(store.copy(other).status, SecretStoreStatus::notFound);
}

TEST_F(SecretServiceStoreTest, TheRegistryRoundTripsThroughTheKeyring) {
  if (!startKeyring()) GTEST_SKIP() << "gnome-keyring is not installed (scripts/setup installs it)";
  CompanionHost::Registry registry;
  CompanionProtocol::Pair pair;
  pair.id = Uuid::random();
  pair.name = "Ana’s phone";
  pair.key = std::string(32, '\x5A');
  registry.pairs[pair.id] = pair;
  ASSERT_TRUE(registry.save(store, CompanionHost::kRegistryAccount));
  EXPECT_EQ(CompanionHost::Registry::load(store, CompanionHost::kRegistryAccount), registry);
  // Moves the pair from one map to the other and saves under the same account; the second load
  // must show nothing of the first state.
  registry.removed[pair.id] = pair;
  registry.pairs.clear();
  ASSERT_TRUE(registry.save(store, CompanionHost::kRegistryAccount));
  EXPECT_EQ(CompanionHost::Registry::load(store, CompanionHost::kRegistryAccount), registry);
}

TEST_F(SecretServiceStoreTest, WithoutASecretServiceEverythingFailsAndNoFileIsWritten) {
  // No daemon was started, so nobody owns org.freedesktop.secrets. The store has to answer
  // failure, not notFound: a store that cannot be asked is not an empty one, and load gives
  // nullopt.
  EXPECT_EQ(store.copy(query).status, SecretStoreStatus::failure);
  EXPECT_EQ(store.update(query, "secret"), SecretStoreStatus::failure);
  EXPECT_EQ(store.add(query, "secret"), SecretStoreStatus::failure);
  EXPECT_EQ(CompanionHost::Registry::load(store, CompanionHost::kRegistryAccount), std::nullopt);
  EXPECT_FALSE(CompanionHost::Registry().save(store, CompanionHost::kRegistryAccount));
  // Folders are allowed because SetUp itself creates one, run.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    EXPECT_TRUE(entry.is_directory()) << "a file was written: " << entry.path();
  }
}

}  // namespace
}  // namespace qm
