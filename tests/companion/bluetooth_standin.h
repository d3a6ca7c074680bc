#pragma once
// bluetoothd's stand-in (tests/tools/bluetoothd_standin.py) on a private bus, for tests of the
// BlueZ peripheral manager: it serves org.bluez with one adapter, registers the manager's GATT
// application and advertisement as BlueZ does, and plays centrals through its control interface.

#include <QDBusConnection>
#include <QVariantList>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "support/child_process.h"
#include "support/private_bus.h"

namespace qm::test {

// Why the stand-in cannot run here (no bus daemon, no python3-dbus or python3-gi), or absent.
std::optional<std::string> bluetoothStandInUnavailable();

class BluetoothStandIn {
 public:
  struct Options {
    std::string adapter = "full";  // "full": both managers; "plain": neither; "none": no adapter
    bool powered = true;
    bool denied = false;  // every org.bluez call is refused with AccessDenied
  };

  // Returns once the stand-in owns org.bluez; throws std::runtime_error when it does not.
  BluetoothStandIn(PrivateBus& bus, Options options);
  ~BluetoothStandIn();
  BluetoothStandIn(const BluetoothStandIn&) = delete;
  BluetoothStandIn& operator=(const BluetoothStandIn&) = delete;

  // Calls a control method and returns its JSON answer, running the event loop meanwhile so that
  // the code under test can answer the stand-in's own calls. Throws when the call fails.
  Json control(const QString& method, const QVariantList& arguments = {});

  // A central's request, as the stand-in's answer: {"bytes": Base64} or {} on success,
  // {"error": name, "att": code} on a refusal.
  Json read(const std::string& device, const std::string& characteristic, int offset);
  Json write(const std::string& device, const std::string& characteristic, int offset,
             const std::string& value);
  // A new connected device; its object path.
  std::string connectDevice();

 private:
  QDBusConnection control_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace qm::test
