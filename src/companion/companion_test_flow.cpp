// The guided blocking test: the user's steps, the device's acknowledgements, the time limits and
// the link's end. The test steers its device only through the kind of its policy messages
// (`applyTestPhase`), so every change of phase that needs the device to act re-sends the policy.
//
// At most one timeout is pending, and a fired timeout fails whatever test runs: every change of
// phase either schedules the next timeout, which replaces the pending one, or cancels it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

#include "companion/companion_host.h"

namespace qm {

namespace {

using Status = CompanionProtocol::Status;
using Phase = CompanionHost::TestPhase;

}  // namespace

std::string_view toString(CompanionHost::TestPhase phase) {
  // In the order of the cases.
  static constexpr std::array<std::string_view, 11> kNames = {
      "checkingAutomatic", "confirmingAutomaticShield", "preparing", "instructions",
      "starting",          "blocking",                  "ending",    "verifying",
      "finishing",         "passed",                    "failed"};
  return kNames.at(static_cast<std::size_t>(phase));
}

void CompanionHost::startTest(const Uuid& device) {
  if (!isSetupComplete_.get()) return;
  const Device* row = findDevice(device);
  if (row == nullptr || !row->canTest()) return;
  endTest();
  beginTest(device);
}

void CompanionHost::retryTest() {
  const std::optional<Test>& test = test_.get();
  if (!test || test->phase != Phase::failed) return;
  const Uuid device = test->device;
  const Device* row = findDevice(device);
  if (row == nullptr || !row->canTest()) return;
  beginTest(device);
}

void CompanionHost::beginTest(const Uuid& device) {
  const std::optional<CompanionBlockingReason> reason = policyDecision(device);
  Test test;
  test.device = device;
  // Blocked already: commanding a block would prove nothing, so the user checks the one in force.
  test.phase = reason ? Phase::checkingAutomatic : Phase::preparing;
  test.automaticReason = reason;
  test_.set(test);
  sendPolicy(device);
  scheduleTestTimeout(kTestNotReadyText, kTestCommandSeconds);
}

void CompanionHost::startBlocking() {
  const std::optional<Test>& running = test_.get();
  // Without a link the press does nothing; the user may press again once the device is back.
  if (!running || running->phase != Phase::instructions ||
      !connections_.contains(running->device)) {
    return;
  }
  Test test = *running;
  if (policyDecision(test.device)) {
    beginTest(test.device);
    return;
  }
  test.phase = Phase::starting;
  test.error.reset();
  test.sawShield = false;
  test.expires = clock_.now().addingSeconds(kTestUserSeconds);
  test_.set(test);
  sendPolicy(test.device);
  scheduleTestTimeout(kTestNoStartText, kTestCommandSeconds);
}

void CompanionHost::confirmShield() {
  const std::optional<Test>& running = test_.get();
  if (!running) return;
  Test test = *running;
  if (test.phase == Phase::blocking) {
    // The window's timeout keeps running.
    test.sawShield = true;
    test_.set(test);
  } else if (test.phase == Phase::confirmingAutomaticShield) {
    if (!policyDecision(test.device)) {
      beginTest(test.device);
      return;
    }
    // The device stays under the policy's block; nothing to send.
    test.phase = Phase::passed;
    test_.set(test);
    cancelTestTimeout();
  }
}

void CompanionHost::endBlocking() {
  const std::optional<Test>& running = test_.get();
  if (!running || running->phase != Phase::blocking || !running->sawShield) return;
  Test test = *running;
  test.phase = Phase::ending;
  test_.set(test);
  sendPolicy(test.device);
  scheduleTestTimeout(kTestNoEndText, kTestCommandSeconds);
}

void CompanionHost::confirmReopened() {
  const std::optional<Test>& running = test_.get();
  if (!running || running->phase != Phase::verifying) return;
  Test test = *running;
  test.phase = Phase::finishing;
  test_.set(test);
  sendPolicy(test.device);
  scheduleTestTimeout(kTestNotSavedText, kTestCommandSeconds);
}

void CompanionHost::failTest(std::string_view error, bool connectionInterrupted) {
  const std::optional<Test>& running = test_.get();
  if (!running) return;
  cancelTestTimeout();
  cancelTestReconnectTimer();
  Test test = *running;
  test.phase = Phase::failed;
  test.error = std::string(error);
  test.connectionInterrupted = connectionInterrupted;
  test_.set(test);
  // The device returns to its normal decision at once.
  sendPolicy(test.device);
}

void CompanionHost::endTest() {
  const std::optional<Test>& running = test_.get();
  if (!running) return;
  cancelTestTimeout();
  cancelTestReconnectTimer();
  const Uuid device = running->device;
  test_.set(std::nullopt);
  sendPolicy(device);
}

void CompanionHost::advanceTest(const Uuid& device, Status status) {
  const std::optional<Test>& running = test_.get();
  if (!running || running->device != device) return;
  Test test = *running;
  if (test.phase == Phase::checkingAutomatic || test.phase == Phase::confirmingAutomaticShield) {
    advanceAutomaticTest(device, status);
    return;
  }
  if (std::optional<std::string_view> failure = commandedFailure(test.phase, status)) {
    failTest(*failure, false);
    return;
  }
  const bool released = status == Status::allowed || status == Status::paused;
  if (test.phase == Phase::preparing && (released || status == Status::setup ||
                                         status == Status::tested)) {
    test.phase = Phase::instructions;
    test_.set(test);
    scheduleTestTimeout(kTestExpiredText, kTestUserSeconds);
  } else if (test.phase == Phase::starting && status == Status::blocked) {
    test.phase = Phase::blocking;
    test_.set(test);
    // The window counts from Start Blocking, not from the device's confirmation.
    const double left = test.expires ? test.expires->secondsSince(clock_.now()) : 0;
    scheduleTestTimeout(kTestExpiredText, std::max(0.0, left));
  } else if (test.phase == Phase::ending && released) {
    test.phase = Phase::verifying;
    test_.set(test);
    scheduleTestTimeout(kTestExpiredText, kTestUserSeconds);
  } else if (test.phase == Phase::finishing && status == Status::tested) {
    test.phase = Phase::passed;
    test_.set(test);
    cancelTestTimeout();
    // Passed: the device is back under its normal decision.
    sendPolicy(device);
  }
  // Any other status leaves the phase and its pending timeout as they are.
}

std::optional<std::string_view> CompanionHost::commandedFailure(TestPhase phase, Status status) {
  switch (status) {
    case Status::needsApps:
      // During the commanded block the device keeps blocking what it has.
      if (phase == Phase::preparing || phase == Phase::instructions || phase == Phase::starting) {
        return kTestNeedsAppsText;
      }
      return std::nullopt;
    case Status::accessRequired:
      if (phase >= Phase::preparing && phase <= Phase::blocking) return kTestAccessText;
      return std::nullopt;
    case Status::unsafe:
      if (phase == Phase::starting || phase == Phase::blocking) return kTestUnsafeText;
      return std::nullopt;
    case Status::allowed:
    case Status::paused:
      if (phase == Phase::blocking) return kTestBlockingEndedText;
      return std::nullopt;
    case Status::setup:
    case Status::ready:
    case Status::blocked:
    case Status::tested:
      return std::nullopt;
  }
  return std::nullopt;
}

void CompanionHost::advanceAutomaticTest(const Uuid& device, Status status) {
  const std::optional<CompanionBlockingReason> reason = policyDecision(device);
  // No longer blocked by the policy (an agent started working): the test starts over on the
  // commanded route, whatever the device said.
  if (!reason) {
    beginTest(device);
    return;
  }
  if (status != Status::blocked) {
    failTest(automaticFailure(status), false);
    return;
  }
  Test test = *test_.get();
  if (test.phase == Phase::checkingAutomatic) {
    test.phase = Phase::confirmingAutomaticShield;
    scheduleTestTimeout(kTestExpiredText, kTestUserSeconds);
  }
  // A repeated confirmation keeps the first limit; only the explanation may change.
  test.automaticReason = reason;
  test_.set(test);
}

std::string_view CompanionHost::automaticFailure(Status status) {
  switch (status) {
    case Status::needsApps:
      return kTestNeedsAppsText;
    case Status::paused:
      return kTestPausedText;
    case Status::accessRequired:
      return kTestAccessText;
    case Status::unsafe:
      return kTestUnsafeText;
    case Status::setup:
    case Status::ready:
    case Status::allowed:
    case Status::blocked:
    case Status::tested:
      break;
  }
  return kTestNotAutomaticText;
}

void CompanionHost::scheduleTestTimeout(std::string_view error, double seconds) {
  cancelTestTimeout();
  // The destructor cancels it, so it never finds the host gone.
  testTimer_ = scheduler_.postAfter(seconds, [this, error = std::string(error)] {
    testTimer_.reset();
    failTest(error, false);
  });
}

void CompanionHost::cancelTestTimeout() {
  if (testTimer_) scheduler_.cancel(*testTimer_);
  testTimer_.reset();
}

void CompanionHost::cancelTestReconnectTimer() {
  if (testReconnectTimer_) scheduler_.cancel(*testReconnectTimer_);
  testReconnectTimer_.reset();
}

void CompanionHost::cancelTestReconnectWait(const Uuid& device) {
  const std::optional<Test>& test = test_.get();
  if (test && test->device == device) cancelTestReconnectTimer();
}

void CompanionHost::testLinkEnded(const Uuid& device) {
  const std::optional<Test>& test = test_.get();
  if (!test || test->device != device || !test->isUnfinished()) return;
  if (test->phase != Phase::blocking) {
    failTest(kTestConnectionEndedText, true);
    return;
  }
  // The commanded block and its window go on; the device may come back within the wait.
  if (testReconnectTimer_) return;
  testReconnectTimer_ = scheduler_.postAfter(kTestReconnectSeconds, [this] {
    testReconnectTimer_.reset();
    failTest(kTestConnectionEndedText, true);
  });
}

}  // namespace qm
