/*
 * Files each handler in the registry of its own event, so sleep and wake announcements stay
 * separate.
 */
#include "platform/power_events.h"

namespace qm {

namespace {

ObservationToken add(const std::shared_ptr<observation_detail::Registry>& registry,
                     PowerEvents::Handler handler) {
  // The handler is stored first; the result of that goes into its token.
  return registry->token(registry->add(std::move(handler)), registry);
}

}  // namespace

ObservationToken PowerEventHandlers::onWillSleep(Handler handler) {
  return add(willSleep_, std::move(handler));
}

ObservationToken PowerEventHandlers::onDidWake(Handler handler) {
  return add(didWake_, std::move(handler));
}

}  // namespace qm
