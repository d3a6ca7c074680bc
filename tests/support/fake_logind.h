#pragma once
// A stand-in for systemd-logind on a private bus of the test's own: a dbus-daemon listening in a
// temporary folder, and python3-dbusmock's "logind" template serving org.freedesktop.login1 on
// it, as it would on the system bus. The test hands `bus()` to the code under test and makes the
// stand-in announce sleep and wake; everything travels over the bus between processes.

#include <QDBusConnection>
#include <QString>

#include <memory>
#include <optional>
#include <string>

#include "support/child_process.h"
#include "support/temporary_directory.h"

namespace qm::test {

class FakeLogind {
 public:
  // Starts the bus and the stand-in and waits until it owns its name. When something needed is
  // not installed or does not come up, `unavailable()` says why (the test then skips).
  FakeLogind();
  ~FakeLogind();
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  const std::optional<std::string>& unavailable() const { return unavailable_; }
  // A connection to the private bus, for the code under test.
  QDBusConnection bus() const;

  // Has the stand-in emit PrepareForSleep(`start`) from its own name; true when it did.
  bool announcePrepareForSleep(bool start);
  // Emits PrepareForSleep(`start`) from another connection than logind's: a stranger's claim.
  bool announceAsStranger(bool start);

 private:
  TemporaryDirectory folder_;
  std::string address_;
  QString connectionName_;
  QString strangerName_;
  std::unique_ptr<ChildProcess> daemon_;
  std::unique_ptr<ChildProcess> logind_;
  std::optional<std::string> unavailable_;
};

}  // namespace qm::test
