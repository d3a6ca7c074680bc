// How the model comes alive and stays alive: `start()`, the activation, sleep and wake handlers,
// the one session monitor and its deliveries, and the browser heartbeat that ties the browser
// side's files to the policy pass every 3 s.

#include <QGuiApplication>

#include "base/files.h"
#include "policy/app_model.h"
#include "policy/app_model_memory.h"
#include "policy/chrome_connection.h"

namespace qm {

void AppModel::start() {
  if (started_) return;
  started_ = true;

  // A click reveals its session in a task of its own, so the center's call returns at once.
  notifications_->setOpenSession([self = Self(self_), &scheduler = scheduler_](
                                     const std::string& sessionID) {
    scheduler.post([self, sessionID] {
      if (auto model = self.lock()) (*model)->revealSession(sessionID);
    });
  });
  // Clicks that launched the application, or came before this, go first, in arrival order.
  notifications_->deliverPendingClicks();

  // Every handler only posts its work, holding the model weakly.
  auto posting = [self = Self(self_), &scheduler = scheduler_](void (AppModel::*step)()) {
    return [self, &scheduler, step] {
      scheduler.post([self, step] {
        if (auto model = self.lock()) ((*model)->*step)();
      });
    };
  };
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    activeObserver_ = connect(application, &QGuiApplication::applicationStateChanged, this,
                              [becameActive = posting(&AppModel::didBecomeActive)](
                                  Qt::ApplicationState state) {
                                if (state == Qt::ApplicationActive) becameActive();
                              });
  }
  sleepObserver_ = services_->powerEvents().onWillSleep(posting(&AppModel::willSleep));
  wakeObserver_ = services_->powerEvents().onDidWake(posting(&AppModel::didWake));

  scheduleHeartbeat(0);
}

void AppModel::didBecomeActive() {
  // The permission may have changed in the system settings while the application was away.
  notifications_->refreshAuthorization();
  applyPolicy();
  refreshSafariExtension();
}

void AppModel::willSleep() {
  // States seen before the sleep must not turn into notifications after it.
  notifications_->resetDetector();
}

void AppModel::didWake() {
  notifications_->resetDetector();
  // The tick's observations arrive later, through `receive`.
  if (monitor_) monitor_->refresh();
  applyPolicy();
}

// ---- Monitoring.

void AppModel::updateMonitoring() {
  notifications_->setMonitoringActive(true);
  if (monitor_) return;
  monitoringActivity_ = ProcessActivity::begin("Monitor agent sessions and update Safari rules");
  monitor_ = services_->makeSessionMonitor(
      homeDirectory(), [self = Self(self_), generation = monitorGeneration_](
                           std::vector<ProviderObservation> observations) {
        if (auto model = self.lock()) (*model)->receive(std::move(observations), generation);
      });
  monitor_->setProfiles(usageProfiles());
  monitor_->start();
}

void AppModel::receive(std::vector<ProviderObservation> observations, std::int64_t generation) {
  if (generation != monitorGeneration_) return;
  for (auto& observation : observations) {
    // Notifications compare against the previous observation, so they come first.
    notifications_->process(observation);
    // Each modify notifies, and a pass it starts keeps its decision under the revision it saw:
    // every state passed on has a revision of its own.
    ++memory_->observationsRevision;
    observations_.modify([&observation](ObservationsByProvider& latest) {
      std::string provider = observation.provider;
      latest.byProvider.insert_or_assign(std::move(provider), std::move(observation));
    });
  }
  applyPolicy();
}

// ---- The browser heartbeat.

void AppModel::scheduleHeartbeat(double delaySeconds) {
  // The next tick is due a full period after this one ended. The loop ends with the model.
  scheduler_.postAfter(delaySeconds, [self = Self(self_)] {
    auto model = self.lock();
    if (!model) return;
    (*model)->heartbeatTick();
    (*model)->scheduleHeartbeat(kHeartbeatInterval);
  });
}

void AppModel::heartbeatTick() {
  updateMonitoring();
  // The pass below already sees the Chrome state, the comparison date and the requested rules.
  refreshChromeConnection();
  loadFirstBlockReceipt();
  if (firstBlockDirectory_) {
    services_->drainWebsiteRuleInbox(*firstBlockDirectory_, clock_, addWebsiteRuleFromInbox());
  }
  applyPolicy();
  notifications_->refreshAuthorization();
}

void AppModel::refreshChromeConnection() {
  std::optional<Json> receipt;
  if (firstBlockDirectory_) {
    receipt = services_->readExchangeFile(*firstBlockDirectory_ / kChromePolicyReceiptFileName);
  }
  chromeConnected_.set(isChromeReceiptFresh(receipt, clock_.now()));
}

void AppModel::refreshSafariConnectionCheck() {
  const SafariSetupConnection before = setup_->safariConnection();
  setup_->checkConnection();
  // Only a new state changes what the policy file tells the extension.
  if (setup_->safariConnection() != before) applyPolicy();
}

void AppModel::resetSafariConnectionCheck() {
  if (setup_->resetSafariConnection()) applyPolicy();
}

}  // namespace qm
