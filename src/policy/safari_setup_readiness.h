#pragma once
// What the central model needs of the Safari setup readiness (the service that knows whether the
// Safari extension is enabled, runs its connection check and its blocking test). The service
// itself lives with the browser bridge above this library; the model reaches it through this.
//
// Main thread only. Reads go through observable values, so a computation tracked by an
// `ObservationTracker` is told when they change.

#include <functional>
#include <optional>

#include "policy/safari_setup.h"

namespace qm {

class SafariSetupReadiness {
 public:
  virtual ~SafariSetupReadiness() = default;

  // What Safari last reported about the extension; absent while unknown or after a failed query.
  virtual const std::optional<bool>& safariEnabled() const = 0;
  virtual const SafariSetupConnection& safariConnection() const = 0;
  // Back to `waiting`: a running check is dropped, a result forgotten. True when it changed.
  virtual bool resetSafariConnection() = 0;
  virtual const std::optional<SafariSetupTest>& activeTest() const = 0;

  // Asks Safari for the extension's state and reads the test receipt; `done` (may be empty) runs
  // on the main thread once that has happened, unless the readiness is gone by then.
  virtual void refresh(std::function<void()> done) = 0;
  // Ends the active test early.
  virtual void cancelTest() = 0;
  // Ends the active test once its 30 s are over.
  virtual void expireTestIfNeeded() = 0;
  // Advances the connection check by one step: start it, time it out or confirm it.
  virtual void checkConnection() = 0;
};

}  // namespace qm
