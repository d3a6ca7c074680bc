// The companion devices' views: the pairing view in every phase, as the "Add Device" sheet and
// inline as in the mobile setup step, and the blocking test sheet in every phase of the test.
// Each picture has a companion host of its own over in-memory defaults, the fake secret store and
// the fake peripheral manager, put in its state directly.

#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "companion/companion_host_test_peer.h"
#include "gallery/gallery.h"
#include "platform/user_defaults.h"
#include "support/fake_peripheral_manager.h"
#include "support/fake_secret_store.h"
#include "ui/companion/companion_pairing_view.h"
#include "ui/companion/companion_test_sheet.h"

namespace {

using namespace qm;

using gallery::Control;
using Peer = CompanionHostTestPeer;
using Phase = CompanionHost::TestPhase;

// The one device in all pictures: registry, approval, status and test must name the same UUID to
// refer to the same phone.
const Uuid kPhone = Uuid::parse("0E1D2C3B-4A59-4687-9564-738291A0B1C2").value();
const Uuid kCentral = Uuid::parse("A0000000-0000-4000-8000-00000000000A").value();
const Uuid kNonce = Uuid::parse("5E550000-0000-4000-8000-000000000001").value();

// A host and what it runs on, owned by the page that shows it.
class HostPage : public QWidget {
 public:
  // With `paired`, the registry is stored before the host is built, so the host finds the phone
  // however early it reads the store. The map key and the identifier inside the pair must agree.
  explicit HostPage(gallery::Context& context, bool paired = false) {
    if (paired) {
      CompanionHost::Registry registry;
      registry.pairs[kPhone] = CompanionProtocol::Pair{kPhone, "Ana’s iPhone", std::string(32, 'p'),
                                                       CompanionProtocol::DeviceKind::phone};
      secrets_.put(CompanionProtocol::keychainQuery("host"), dumpJson(registry.toJson()));
    }
    // The host works on members of this page. The fixed computer name keeps the pictures
    // independent of the machine that draws them.
    host_ = std::make_unique<CompanionHost>(
        defaults_, true, context.clock, context.scheduler, secrets_, managers_.factory(),
        [] { return std::optional<std::string>("Workstation"); });
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
  }
  // Members are destroyed before the QWidget base deletes its children, so views left to the base
  // would outlive `host_`. `findChildren` returns a list of its own, which deleting the children
  // does not disturb.
  ~HostPage() override {
    // The views go before the host they watch.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
  }

  CompanionHost& host() { return *host_; }
  // The host has to start its manager first, since the report goes through the manager that
  // `managers_` holds.
  void bluetooth(PeripheralManagerState state) {
    host_->startManager();
    managers_.manager()->reportState(state);
  }
  // A dialog drawn as a part of the page.
  void addDialog(QDialog* dialog) {
    // Without the dialog's window flags it is laid out as a child instead of opening as a window.
    // As a child it does not fill its background by default, hence the next line.
    dialog->setWindowFlags(Qt::Widget);
    dialog->setAutoFillBackground(true);
    layout_->addWidget(dialog);
  }
  void addWidget(QWidget* widget) { layout_->addWidget(widget); }

 private:
  // These three come before `host_` so that they are destroyed after it; keep that order.
  InMemoryUserDefaults defaults_;
  test::FakeSecretStore secrets_;
  test::FakePeripheralManagers managers_;
  std::unique_ptr<CompanionHost> host_;
  QVBoxLayout* layout_;
};

// ---- The pairing view.

struct PairingState {
  const char* name;
  std::function<void(HostPage&, gallery::Context&)> prepare;
};

// Each entry brings a fresh page into one state, part through the host's public calls and part
// through the test peer. The functions run later, when a picture is made, so they may hold nothing
// local by reference.
std::vector<PairingState> pairingStates() {
  auto approval = [](HostPage& page, gallery::Context&) {
    page.host().startPairing();
    page.bluetooth(PeripheralManagerState::poweredOn);
    Peer::setApproval(page.host(), CompanionHost::Approval{kPhone, "Ana’s iPhone",
                                                          CompanionProtocol::DeviceKind::phone,
                                                          kCentral, kNonce});
  };
  return {
      {"code",
       [](HostPage& page, gallery::Context&) {
         page.host().startPairing();
         page.bluetooth(PeripheralManagerState::poweredOn);
       }},
      {"approval", approval},
      {"approval-error",
       [approval](HostPage& page, gallery::Context& context) {
         // Builds on the state of "approval", so the two pictures differ only in the error. The
         // lambda is captured by value because it must outlive `pairingStates`.
         approval(page, context);
         Peer::setPairingError(page.host(), std::string(CompanionHost::kPairingNotSavedText));
       }},
      {"waiting",
       [](HostPage& page, gallery::Context&) {
         page.host().startPairing();
         page.bluetooth(PeripheralManagerState::poweredOn);
         // Set directly, with no approval request before it, since no phone is there to send one.
         Peer::setApprovedDevice(page.host(), kPhone);
       }},
      {"expired",
       [](HostPage& page, gallery::Context& context) {
         page.bluetooth(PeripheralManagerState::poweredOn);
         // Dated from the gallery's clock, not the system's, so the picture needs no waiting and
         // does not depend on real time.
         Peer::setInvite(page.host(), CompanionProtocol::Invitation::create(
                                          page.host().macID(), context.clock.now().addingSeconds(-301)));
       }},
      {"expired-waiting",
       [](HostPage& page, gallery::Context& context) {
         page.bluetooth(PeripheralManagerState::poweredOn);
         Peer::setInvite(page.host(), CompanionProtocol::Invitation::create(
                                          page.host().macID(), context.clock.now().addingSeconds(-301)));
         // The approved device is all that sets this state apart from "expired".
         Peer::setApprovedDevice(page.host(), kPhone);
       }},
      {"bluetooth-off",
       [](HostPage& page, gallery::Context&) {
         page.host().startPairing();
         page.bluetooth(PeripheralManagerState::poweredOff);
       }},
      {"bluetooth-unauthorized",
       [](HostPage& page, gallery::Context&) {
         page.host().startPairing();
         page.bluetooth(PeripheralManagerState::unauthorized);
       }},
      {"bluetooth-unsupported",
       [](HostPage& page, gallery::Context&) {
         page.host().startPairing();
         page.bluetooth(PeripheralManagerState::unsupported);
       }},
      {"added",
       [](HostPage& page, gallery::Context&) {
         // No pairing is started, which is the only difference from "code".
         page.bluetooth(PeripheralManagerState::poweredOn);
       }},
  };
}

// ---- The test sheet.

struct TestState {
  // Null means that the name is derived from the phase. When a phase appears more than once, all
  // but one of its states need a name here, or two controls would share one.
  const char* name;
  CompanionHost::Test test;
  std::optional<CompanionProtocol::Status> status = CompanionProtocol::Status::allowed;
  // False leaves the phone out of the host's registry, because it is passed to `HostPage` as
  // `paired`.
  bool listed = true;
};

CompanionHost::Test testIn(Phase phase) {
  CompanionHost::Test test;
  test.device = kPhone;
  test.phase = phase;
  return test;
}

std::vector<TestState> testStates() {
  std::vector<TestState> states;
  // These phases need nothing but the phase itself; those that follow also carry a reason, a flag
  // or an error.
  for (Phase phase : {Phase::checkingAutomatic, Phase::preparing, Phase::instructions,
                      Phase::starting, Phase::ending, Phase::verifying, Phase::finishing,
                      Phase::passed}) {
    states.push_back({nullptr, testIn(phase)});
  }
  CompanionHost::Test automatic = testIn(Phase::confirmingAutomaticShield);
  automatic.automaticReason = CompanionBlockingReason::needsInput;
  states.push_back({nullptr, automatic});
  states.push_back({nullptr, testIn(Phase::blocking)});
  // Same phase as the state before, so it has a name of its own; the pair shows the sheet before
  // and after the shield was seen.
  CompanionHost::Test seen = testIn(Phase::blocking);
  seen.sawShield = true;
  states.push_back({"blocking-shield-seen", seen});
  CompanionHost::Test failed = testIn(Phase::failed);
  failed.error = std::string(CompanionHost::kTestNoShieldText);
  states.push_back({nullptr, failed});
  CompanionHost::Test lost = testIn(Phase::failed);
  lost.error = std::string(CompanionHost::kTestConnectionEndedText);
  lost.connectionInterrupted = true;
  // No status, as the connection is gone, while the phone stays listed. The next entry takes it
  // off the list too.
  states.push_back({"failed-connection", lost, std::nullopt});
  states.push_back({"unavailable", testIn(Phase::instructions), std::nullopt, false});
  return states;
}

// "companion-test-sheet-" and the state's name, or its phase in lower case with hyphens
// ("checking-automatic").
QString testControlName(const TestState& state) {
  QString name = QStringLiteral("companion-test-sheet-");
  if (state.name) return name + QString::fromUtf8(state.name);
  for (char c : toString(state.test.phase)) {
    // Every capital becomes a hyphen and its small letter, so "confirmingAutomaticShield" gives
    // "confirming-automatic-shield". The range test covers ASCII only and does not depend on the
    // locale.
    if (c >= 'A' && c <= 'Z') {
      name += QLatin1Char('-');
      name += QLatin1Char(static_cast<char>(c - 'A' + 'a'));
    } else {
      name += QLatin1Char(c);
    }
  }
  return name;
}

// Yields 34 controls: 10 pairing states in two forms each, and 14 test states. Nothing is built
// yet; each function makes a new page with its own host when called, so no picture affects
// another.
std::vector<Control> companionControls(gallery::Context& context) {
  std::vector<Control> controls;
  for (const PairingState& state : pairingStates()) {
    for (bool sheet : {true, false}) {
      QString name = QStringLiteral("companion-pairing-") +
                     (sheet ? QStringLiteral("sheet-") : QStringLiteral("inline-")) +
                     QString::fromUtf8(state.name);
      // `state` is copied because the list it comes from ends with the loop. `context` is held by
      // reference and must outlive the controls.
      controls.push_back({name, [&context, state, sheet] {
                            auto* page = new HostPage(context);
                            // The state is prepared before the view exists, so the view is built
                            // on the finished state instead of having to follow the changes.
                            state.prepare(*page, context);
                            if (sheet) {
                              page->addDialog(new CompanionPairingSheet(
                                  page->host(), context.clock, context.scheduler));
                            } else {
                              auto* view = new CompanionPairingView(
                                  page->host(), CompanionPairingView::Mode::inlined, [] {},
                                  context.clock, context.scheduler);
                              // Inline there is no dialog to set the size, so the width is fixed
                              // here.
                              view->setFixedWidth(560);
                              page->addWidget(view);
                            }
                            return page;
                          }});
    }
  }
  for (const TestState& state : testStates()) {
    controls.push_back({testControlName(state), [&context, state] {
                          auto* page = new HostPage(context, state.listed);
                          // Status and test are both in place before the sheet is built. An absent
                          // status is passed on as it is, for the states without a connection.
                          Peer::setDeviceStatus(page->host(), kPhone, state.status);
                          Peer::setTest(page->host(), state.test);
                          page->addDialog(new CompanionTestSheet(page->host()));
                          return page;
                        }});
  }
  return controls;
}

// The constructor of this namespace-scope object does the registering at program start, so nothing
// has to call `companionControls` by name.
const gallery::Registration registration("companion", companionControls);

}  // namespace
