// A real companion host for a test peer that plays a phone: in-memory defaults, the fake secret
// store, a manual clock and scheduler, and a peripheral manager whose centrals sit on the other
// end of a Unix socket (companion_loopback_peripheral.h, which also gives the frame format).
//
//   companion_harness          prints "listening <socket path>" and serves one peer until it
//                              goes or sends "quit"
//   companion_harness --bluez-bus ADDRESS
//                              the same, but the host's peripheral manager is the BlueZ one on the
//                              bus at ADDRESS, where a bluetoothd stand-in plays the centrals
//                              (tests/tools/bluetoothd_standin.py); the peer then sends commands
//                              only, each carried out once everything the stand-in sent before it
//                              over D-Bus has been handled
//
// Besides the centrals' messages the peer sends commands, each answered by
// {"type": "done", "command": <its type>, ...} once everything it caused was sent:
//   {"type": "advance", "seconds": S}       moves the manual clock, running due timers
//   {"type": "startPairing"} / {"type": "cancelPairing"}
//   {"type": "approve", "name": T}
//   {"type": "reason", "reason": "noAgentWorking" | "needsDecision"} (no reason: allow); from then on
//                                           the model's pass repeats every 3 s, as the model does
//   {"type": "completeSetup"}
//   {"type": "overview", "path": P}         the overview in the JSON file P
//   {"type": "startTest", "device": U}
//   {"type": "testAction", "action": "startBlocking" | "confirmShield" | "endBlocking" |
//                                    "confirmReopened" | "retry" | "end"}
//   {"type": "rename", "device": U, "name": T}      answered with "result": true | false
//   {"type": "setBlockingEnabled", "device": U, "enabled": B}
//   {"type": "remove", "device": U}
//   {"type": "report"}                      answered with "state": what the host shows
//   {"type": "sync"}                        does nothing: its answer follows all that came before
//   {"type": "quit"}

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "companion/bluez_peripheral_manager.h"
#include "companion/companion_host.h"
#include "companion/companion_pairing.h"
#include "companion_loopback_peripheral.h"
#include "platform/manual_scheduler.h"
#include "platform/user_defaults.h"
#include "support/fake_secret_store.h"

namespace qm {
namespace {

using loopback::Channel;
using loopback::PeripheralManagerOverChannel;

std::optional<Date> dateMember(const Json& object, std::string_view key) {
  std::optional<double> seconds = jsonNumber(object, key);
  return seconds ? std::optional<Date>(Date::fromSecondsSinceReferenceDate(*seconds))
                 : std::nullopt;
}

// The overview from its JSON form; unknown enumeration texts fall back to the defaults.
CompanionOverview overviewFromJson(const Json& json) {
  CompanionOverview overview;
  if (const Json* sessions = jsonArray(json, "sessions")) {
    for (const Json& item : *sessions) {
      CompanionOverview::Session session;
      session.id = jsonString(item, "id").value_or("");
      session.title = jsonString(item, "title").value_or("");
      session.provider = jsonString(item, "provider").value_or("");
      session.group = sessionGroupFromString(jsonString(item, "group").value_or(""))
                          .value_or(SessionGroup::inactive);
      session.status = companionOverviewStatusFromString(jsonString(item, "status").value_or(""))
                           .value_or(CompanionOverview::Status::unknown);
      session.lastActivityAt = dateMember(item, "lastActivityAt");
      overview.sessions.push_back(std::move(session));
    }
  }
  if (const Json* limits = jsonArray(json, "limits")) {
    for (const Json& item : *limits) {
      CompanionOverview::Usage usage;
      usage.id = jsonString(item, "id").value_or("");
      usage.provider = jsonString(item, "provider").value_or("");
      usage.account = jsonString(item, "account");
      usage.accountDetail = jsonString(item, "accountDetail");
      if (const Json* windows = jsonArray(item, "windows")) {
        for (const Json& entry : *windows) {
          CompanionOverview::Usage::Window window;
          window.id = jsonString(entry, "id").value_or("");
          window.durationMinutes = jsonInteger(entry, "durationMinutes");
          window.usedPercent = jsonNumber(entry, "usedPercent").value_or(0);
          window.resetsAt = dateMember(entry, "resetsAt");
          usage.windows.push_back(std::move(window));
        }
      }
      usage.sampledAt = dateMember(item, "sampledAt").value_or(Date::fromSecondsSince1970(0));
      usage.exhaustedUntil = dateMember(item, "exhaustedUntil");
      usage.isCached = jsonBool(item, "isCached").value_or(false);
      usage.unavailable = jsonBool(item, "unavailable").value_or(false);
      overview.limits.push_back(std::move(usage));
    }
  }
  overview.needsInput = jsonInteger(json, "needsInput").value_or(0);
  overview.working = jsonInteger(json, "working").value_or(0);
  overview.idle = jsonInteger(json, "idle").value_or(0);
  overview.monitoring = jsonBool(json, "monitoring").value_or(true);
  if (const Json* providers = jsonArray(json, "pendingUsageProviders")) {
    std::vector<std::string> list;
    for (const Json& provider : *providers) list.push_back(jsonString(provider).value_or(""));
    overview.pendingUsageProviders = std::move(list);
  }
  return overview;
}

class Harness {
 public:
  // With a bus address the host speaks to BlueZ there instead of the loopback.
  explicit Harness(std::optional<QString> bluezBus) : bluezBus_(std::move(bluezBus)) {}
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;
  ~Harness() {
    if (heartbeat_) scheduler_.cancel(*heartbeat_);
    // The host and its manager go before the channel and the bus they send through.
    host_.reset();
    if (bus_) QDBusConnection::disconnectFromBus(QStringLiteral("harness"));
  }

  bool start() {
    std::string error;
    if (!channel_.listen([this](const Json& message) { received(message); },
                         [] { QCoreApplication::quit(); }, &error)) {
      std::cerr << "companion_harness: " << error << '\n';
      return false;
    }
    PeripheralManagerFactory makeManager =
        [this](PeripheralManagerCallbacks callbacks) -> std::unique_ptr<PeripheralManager> {
      auto manager =
          std::make_unique<PeripheralManagerOverChannel>(std::move(callbacks), channel_, radio_);
      loopback_ = manager.get();
      manager_ = manager.get();
      return manager;
    };
    if (bluezBus_) {
      bus_ = QDBusConnection::connectToBus(*bluezBus_, QStringLiteral("harness"));
      if (!bus_->isConnected()) {
        std::cerr << "companion_harness: cannot connect to " << bluezBus_->toStdString() << '\n';
        return false;
      }
      makeManager = [this, bluez = BluezPeripheralManager::factory(*bus_)](
                        PeripheralManagerCallbacks callbacks) {
        auto manager = bluez(std::move(callbacks));
        manager_ = manager.get();
        return manager;
      };
    }
    host_ = std::make_unique<CompanionHost>(
        defaults_, false, scheduler_.clock(), scheduler_, secrets_, std::move(makeManager),
        [] { return std::optional<std::string>("Harness computer"); });
    host_->setShowOnMac([this] { ++showOnMacCalls_; });
    std::cout << "listening " << channel_.path() << std::endl;
    return true;
  }

 private:
  void received(const Json& message) {
    if (bus_) {
      queued_.push_back(message);
      if (queued_.size() == 1) pingBluez();
      return;
    }
    carryOut(message);
  }

  // A command waits for a round trip to the stand-in: its answer comes after every D-Bus message
  // the stand-in sent before, and those are handled before it.
  void pingBluez() {
    QDBusMessage ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.bluez"), QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"),
        QStringLiteral("Ping"));
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(ping));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [this, watcher] {
      watcher->deleteLater();
      const Json message = queued_.front();
      queued_.pop_front();
      carryOut(message);
      if (!queued_.empty()) pingBluez();
    });
  }

  void carryOut(const Json& message) {
    const std::string type = jsonString(message, "type").value_or("");
    if (type == "state") {
      radio_ = loopback::peripheralStateFromString(jsonString(message, "state").value_or(""))
                   .value_or(radio_);
    }
    if (loopback_ != nullptr && loopback_->deliver(message)) return;
    if (type == "state" || type == "read" || type == "write" || type == "unsubscribe") {
      // No manager yet: a central cannot reach a service that is not published.
      if (type == "read" || type == "write") {
        channel_.send({{"type", "answer"},
                       {"id", jsonInteger(message, "id").value_or(0)},
                       {"result", static_cast<int>(AttResult::attributeNotFound)}});
      }
      return;
    }
    Json done = {{"type", "done"}, {"command", type}};
    command(type, message, done);
    channel_.send(done);
    if (type == "quit") QCoreApplication::quit();
  }

  void command(const std::string& type, const Json& message, Json& done) {
    CompanionHost& host = *host_;
    const Uuid device = Uuid::parse(jsonString(message, "device").value_or("")).value_or(Uuid());
    if (type == "advance") {
      scheduler_.advance(jsonNumber(message, "seconds").value_or(0));
    } else if (type == "startPairing") {
      host.startPairing();
    } else if (type == "cancelPairing") {
      host.cancelPairing();
    } else if (type == "approve") {
      host.approve(jsonString(message, "name").value_or(""));
    } else if (type == "reason") {
      reason_ = companionBlockingReasonFromString(jsonString(message, "reason").value_or(""));
      host.updatePolicy(reason_);
      if (!heartbeat_) {
        heartbeat_ = scheduler_.repeat(3, 3, [this] { host_->updatePolicy(reason_); });
      }
    } else if (type == "completeSetup") {
      host.completeSetup();
    } else if (type == "overview") {
      std::ifstream file(jsonString(message, "path").value_or(""));
      std::stringstream text;
      text << file.rdbuf();
      std::optional<Json> json = parseJsonValue(text.str());
      done["result"] = json.has_value();
      if (json) host.updateOverview(overviewFromJson(*json));
    } else if (type == "startTest") {
      host.startTest(device);
    } else if (type == "testAction") {
      const std::string action = jsonString(message, "action").value_or("");
      if (action == "startBlocking") host.startBlocking();
      if (action == "confirmShield") host.confirmShield();
      if (action == "endBlocking") host.endBlocking();
      if (action == "confirmReopened") host.confirmReopened();
      if (action == "retry") host.retryTest();
      if (action == "end") host.endTest();
    } else if (type == "rename") {
      done["result"] = host.rename(device, jsonString(message, "name").value_or(""));
    } else if (type == "setBlockingEnabled") {
      host.setBlockingEnabled(jsonBool(message, "enabled").value_or(true), device);
    } else if (type == "remove") {
      host.remove(device);
    } else if (type == "report") {
      done["state"] = report();
    }
  }

  // What the views would show, and the registry as stored. Absent values are left out.
  Json report() {
    const CompanionHost& host = *host_;
    Json state = Json::object();
    state["now"] = scheduler_.clock().now().secondsSinceReferenceDate();
    state["bluetooth"] = loopback::toString(host.bluetooth());
    state["advertising"] = manager_ != nullptr && manager_->isAdvertising();
    state["setupComplete"] = host.isSetupComplete();
    state["automatic"] = host.automatic();
    state["showOnMacCalls"] = showOnMacCalls_;
    if (host.invite()) state["invitation"] = host.invite()->text();
    if (host.approval()) {
      state["approval"] = {{"device", host.approval()->device.text()},
                           {"name", host.approval()->name}};
    }
    if (host.approvedDevice()) state["approvedDevice"] = host.approvedDevice()->text();
    if (host.pairingError()) state["pairingError"] = *host.pairingError();
    Json devices = Json::array();
    for (const CompanionHost::Device& row : host.devices()) {
      Json entry = {{"id", row.id.text()},
                    {"name", row.name},
                    {"isBlockingEnabled", row.isBlockingEnabled},
                    {"linkOpen", row.linkOpen}};
      if (row.kind) entry["kind"] = toString(*row.kind);
      if (row.status) entry["status"] = toString(*row.status);
      devices.push_back(std::move(entry));
    }
    state["devices"] = std::move(devices);
    // The registry as the secret store holds it.
    if (std::optional<CompanionHost::Registry> stored =
            CompanionHost::Registry::load(secrets_, CompanionHost::kRegistryAccount)) {
      Json pairs = Json::object();
      for (const auto& [id, pair] : stored->pairs) pairs[id.text()] = pair.name;
      Json removed = Json::object();
      for (const auto& [id, pair] : stored->removed) removed[id.text()] = pair.name;
      state["registry"] = {{"pairs", pairs}, {"removed", removed}};
    }
    Json blocking = Json::object();
    for (const CompanionHost::Device& row : host.devices()) {
      if (std::optional<bool> flag = defaults_.boolValue(CompanionHost::deviceBlockingKey(row.id))) {
        blocking[row.id.text()] = *flag;
      }
    }
    state["deviceBlockingDefaults"] = std::move(blocking);
    if (const std::optional<CompanionHost::Test>& test = host.test()) {
      Json entry = {{"device", test->device.text()}, {"phase", toString(test->phase)}};
      if (test->error) entry["error"] = *test->error;
      state["test"] = std::move(entry);
    }
    return state;
  }

  Channel channel_;
  InMemoryUserDefaults defaults_;
  ManualScheduler scheduler_;
  test::FakeSecretStore secrets_;
  PeripheralManagerState radio_ = PeripheralManagerState::unknown;
  std::optional<QString> bluezBus_;
  std::optional<QDBusConnection> bus_;
  std::deque<Json> queued_;  // commands waiting for their round trip
  PeripheralManagerOverChannel* loopback_ = nullptr;  // owned by the host
  PeripheralManager* manager_ = nullptr;              // owned by the host
  std::unique_ptr<CompanionHost> host_;
  std::optional<CompanionBlockingReason> reason_;
  std::optional<TimerId> heartbeat_;
  int showOnMacCalls_ = 0;
};

}  // namespace
}  // namespace qm

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  std::optional<QString> bluezBus;
  if (argc == 3 && std::strcmp(argv[1], "--bluez-bus") == 0) bluezBus = QString::fromUtf8(argv[2]);
  qm::Harness harness(bluezBus);
  if (!harness.start()) return 1;
  return QCoreApplication::exec();
}
