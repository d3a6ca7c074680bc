// Opening one session by its id, for a notification click (which may arrive before the monitor
// has seen the session, so it waits for it) and for a session link of the browser extensions
// (which names a session that is listed now, so it does not).

#include "policy/app_model.h"
#include "policy/session_link.h"

namespace qm {

void AppModel::revealSession(std::string id, std::function<void()> done) {
  // A click can be what launched the application: the monitor must run to find its session.
  start();
  const double deadline = clock_.continuousSeconds() + kRevealWaitSeconds;
  pollReveal(std::move(id), deadline, std::move(done));
}

void AppModel::pollReveal(std::string id, double deadline, std::function<void()> done) {
  // A session still unknown may be one the monitor has not classified yet; it is waited for.
  auto session = findSession(id, true);
  if (!session && clock_.continuousSeconds() < deadline) {
    scheduler_.postAfter(kRevealPollInterval,
                         [self = Self(self_), id = std::move(id), deadline,
                          done = std::move(done)]() mutable {
                           if (auto model = self.lock()) {
                             (*model)->pollReveal(std::move(id), deadline, std::move(done));
                           }
                         });
    return;
  }
  openSessionShowingErrors(session, std::move(done));
}

void AppModel::handleURL(std::string_view url, std::function<void()> done) {
  auto id = sessionLinkID(url);
  if (!id) {
    if (done) done();
    return;
  }
  // Whatever its status: the link is on a card the extension shows now.
  openSession(findSession(*id, false), std::move(done));
}

void AppModel::openSessionShowingErrors(const std::optional<AgentSession>& session,
                                        std::function<void()> done) {
  openSession(session, [self = Self(self_), done = std::move(done)] {
    auto model = self.lock();
    if (!model) return;
    if ((*model)->sessionOpenError()) {
      // The Overview shows the error; bring it to the front.
      (*model)->overviewRequest_.set(Uuid::random());
      (*model)->services_->activateApplication();
    }
    if (done) done();
  });
}

std::optional<AgentSession> AppModel::findSession(std::string_view id, bool knownOnly) const {
  for (const AgentSession* session : sessionPointers()) {
    if (session->id == id && (!knownOnly || session->status != SessionStatus::unknown)) {
      return *session;
    }
  }
  return std::nullopt;
}

}  // namespace qm
