#pragma once
// The computer going to sleep and waking up, as the program hears of it. On the Mac these are the
// workspace's will-sleep and did-wake notifications; here they come from logind's
// PrepareForSleep(bool) signal on the system bus (`LogindPowerEvents`). Handlers run on the main
// thread; each registration lasts as long as its token.

#include <functional>
#include <memory>

#include "platform/observable.h"

namespace qm {

class PowerEvents {
 public:
  using Handler = std::function<void()>;

  virtual ~PowerEvents() = default;

  // The computer is about to sleep.
  virtual ObservationToken onWillSleep(Handler handler) = 0;
  // The computer has woken up.
  virtual ObservationToken onDidWake(Handler handler) = 0;
};

// Keeps the handlers of both events; the real events and the tests' fake announce through it.
class PowerEventHandlers : public PowerEvents {
 public:
  ObservationToken onWillSleep(Handler handler) override;
  ObservationToken onDidWake(Handler handler) override;

  // Calls the handlers registered before the call, in registration order.
  void announceWillSleep() { willSleep_->notify(); }
  void announceDidWake() { didWake_->notify(); }

 private:
  std::shared_ptr<observation_detail::Registry> willSleep_ =
      std::make_shared<observation_detail::Registry>();
  std::shared_ptr<observation_detail::Registry> didWake_ =
      std::make_shared<observation_detail::Registry>();
};

}  // namespace qm
