// The device settings, the setup's mobile step, the mobile blocking control and the notification
// settings. Each picture has its own companion host (over in-memory defaults, the fake secret
// store and the fake peripheral manager) or notification center (over the fake desktop
// notification center), put in its state directly; nothing of the user's is touched.

#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "companion/companion_host_test_peer.h"
#include "gallery/gallery.h"
#include "notify/session_notification_center.h"
#include "platform/user_defaults.h"
#include "support/fake_helper_launcher.h"
#include "support/fake_peripheral_manager.h"
#include "support/fake_secret_store.h"
#include "support/fake_user_notification_center.h"
#include "ui/companion/mobile_blocking_control.h"
#include "ui/companion/rename_companion_device_sheet.h"
#include "ui/settings/companion_devices_settings.h"
#include "ui/settings/notification_settings_section.h"
#include "ui/setup/setup_mobile_section.h"

namespace {

using namespace qm;

using gallery::Control;
using Kind = CompanionProtocol::DeviceKind;
using Link = CompanionHost::ConnectionStatus;

constexpr int kWidth = 600;

// `id` must be a valid UUID string, because host() unwraps the parse result without a check.
// `status` defaults to allowed, so only a device in another state has to name it.
struct DeviceSpec {
  const char* id;
  const char* name;
  std::optional<Kind> kind;
  Link link;
  std::optional<CompanionProtocol::Status> status = CompanionProtocol::Status::allowed;
};

// Everything a picture's views watch, deleted after them.
class Page : public QWidget {
 public:
  Page() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    setFixedWidth(kWidth);
  }
  // QWidget's own destructor would delete the children only after this class's members are gone,
  // leaving the views with references to a destroyed host or notification center. Deleting them
  // here reverses that. Only direct children are listed, since each one deletes its own
  // descendants and a full list would delete those twice.
  ~Page() override {
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
  }
  void add(QWidget* view) { layout()->addWidget(view); }

  // A companion host with `devices` paired and linked as given.
  CompanionHost& host(gallery::Context& context, const std::vector<DeviceSpec>& devices,
                      bool isSetupComplete = true) {
    CompanionHost::Registry registry;
    for (const DeviceSpec& device : devices) {
      const Uuid id = Uuid::parse(device.id).value();
      registry.pairs[id] = CompanionProtocol::Pair{id, device.name, std::string(32, 'k'),
                                                   device.kind};
    }
    // The pairs reach the host through the secret store, so they are written before the host is
    // constructed over that store.
    secrets_.put(CompanionProtocol::keychainQuery("host"), dumpJson(registry.toJson()));
    host_ = std::make_unique<CompanionHost>(
        defaults_, isSetupComplete, context.clock, context.scheduler, secrets_,
        managers_.factory(), [] { return std::optional<std::string>("Workstation"); });
    // Read once, so that every row's times are measured from the same moment.
    const double now = context.clock.continuousSeconds();
    for (const DeviceSpec& device : devices) {
      CompanionHostTestPeer::updateDevice(
          *host_, Uuid::parse(device.id).value(), [&](CompanionHost::Device& row) {
            row.status = device.status;
            // Link states map onto the row's raw fields. With `now` at 100, connected gets an open
            // link and a last response at 100, connecting an open link and a handshake deadline of
            // 110, and reconnecting a closed link and a reconnect deadline of 105. Disconnected
            // gets only the closed link.
            row.linkOpen = device.link != Link::disconnected;
            if (device.link == Link::connected) row.lastResponse = now;
            if (device.link == Link::connecting) row.handshakeDeadline = now + 10;
            if (device.link == Link::reconnecting) {
              // The assignment above opened the link for everything but disconnected, so
              // reconnecting has to close it again.
              row.linkOpen = false;
              row.reconnectDeadline = now + 5;
            }
          });
    }
    return *host_;
  }

  // A notification center whose desktop answers `authorization`, with the switches as given.
  SessionNotificationCenter& notifications(gallery::Context& context,
                                           NotificationAuthorization authorization,
                                           bool needsInput, bool finishes, bool usageResets) {
    // The switches are stored before the center is constructed over these defaults, so it starts
    // with the picture's values.
    defaults_.set(SessionNotificationCenter::kNeedsInputKey, needsInput);
    defaults_.set(SessionNotificationCenter::kFinishesKey, finishes);
    defaults_.set(SessionNotificationCenter::kUsageResetsKey, usageResets);
    auto center = std::make_unique<test::FakeUserNotificationCenter>();
    // The unique_ptr is moved into the notification center below and is null from then on, so the
    // plain pointer is taken first to keep the fake reachable.
    desktop_ = center.get();
    desktop_->status = authorization;
    notifications_ = std::make_unique<SessionNotificationCenter>(
        defaults_, false, std::move(center), context.scheduler, context.clock, helpers_);
    notifications_->refreshAuthorization();
    // Comes after the refresh, so that the fake lets go of what the refresh asked for before a
    // view is built over the center.
    desktop_->releaseAll();
    return *notifications_;
  }
  // Values a host should find when it is constructed have to be set through this before host() is
  // called.
  InMemoryUserDefaults& defaults() { return defaults_; }
  // The host's Bluetooth reports `state` (its manager started with the paired devices).
  void bluetooth(PeripheralManagerState state) { managers_.manager()->reportState(state); }

 private:
  // Members are destroyed in reverse order, so `host_` goes before the managers, secrets and
  // defaults it was given, and `notifications_` before the helpers. Keep each fake above the
  // object that uses it.
  InMemoryUserDefaults defaults_;
  test::FakeSecretStore secrets_;
  test::FakePeripheralManagers managers_;
  std::unique_ptr<CompanionHost> host_;
  // Not owned, and null until notifications() has run. It is valid only as long as the center that
  // took over the fake.
  test::FakeUserNotificationCenter* desktop_ = nullptr;
  test::FakeHelperLauncher helpers_;
  std::unique_ptr<SessionNotificationCenter> notifications_;
};

// One device for each link state. Pictures below also pick single entries by index: 0 is the
// connected phone, 1 the disconnected iPad and 3 the connecting device without a kind, so
// reordering the list changes those pictures.
const std::vector<DeviceSpec> kDevices = {
    {"0E1D2C3B-4A59-4687-9564-738291A0B1C2", "Ana’s iPhone", Kind::phone, Link::connected},
    {"1E1D2C3B-4A59-4687-9564-738291A0B1C2", "Studio iPad", Kind::pad, Link::disconnected},
    {"2E1D2C3B-4A59-4687-9564-738291A0B1C2", "Kitchen iPad", Kind::pad, Link::reconnecting},
    {"3E1D2C3B-4A59-4687-9564-738291A0B1C2", "Device", std::nullopt, Link::connecting,
     CompanionProtocol::Status::needsApps},
};

// A dialog drawn as a part of the page.
QWidget* inline_(QDialog* dialog) {
  // Without its dialog window type it is laid out as an ordinary child instead of a window of its
  // own.
  dialog->setWindowFlags(Qt::Widget);
  // A child widget does not fill its background by default as a window does, so the page would
  // show through.
  dialog->setAutoFillBackground(true);
  return dialog;
}

std::vector<Control> deviceSettingsControls(gallery::Context& context) {
  std::vector<Control> controls;
  // Wraps `fill` in a factory, so nothing is built until the gallery asks for the picture, and
  // each call makes a fresh Page with its own fakes. `fill` is copied, but the context is held by
  // reference and must outlive the returned controls. The page is handed out without a parent, so
  // its receiver owns it.
  auto page = [&context](std::function<void(Page&, gallery::Context&)> fill) {
    return [&context, fill] {
      auto* shown = new Page;
      fill(*shown, context);
      return shown;
    };
  };

  // The devices section.
  controls.push_back({"devices-settings-empty", page([](Page& p, gallery::Context& c) {
                        CompanionHost& host = p.host(c, {});
                        p.add(new CompanionDevicesSettings(host, c.clock, c.scheduler));
                      })});
  controls.push_back({"devices-settings-devices", page([](Page& p, gallery::Context& c) {
                        CompanionHost& host = p.host(c, kDevices);
                        p.add(new CompanionDevicesSettings(host, c.clock, c.scheduler));
                      })});
  controls.push_back({"devices-settings-no-bluetooth", page([](Page& p, gallery::Context& c) {
                        CompanionHost& host = p.host(c, {kDevices[1]});
                        // Has to follow host(), because the peripheral manager that reports the
                        // state exists only once a host has been built with a paired device.
                        p.bluetooth(PeripheralManagerState::unsupported);
                        p.add(new CompanionDevicesSettings(host, c.clock, c.scheduler));
                      })});
  controls.push_back({"devices-settings-before-setup", page([](Page& p, gallery::Context& c) {
                        CompanionHost& host = p.host(c, {kDevices[0]}, false);
                        p.add(new CompanionDevicesSettings(host, c.clock, c.scheduler));
                      })});
  controls.push_back({"devices-rename-sheet", page([](Page& p, gallery::Context&) {
                        p.add(inline_(new RenameCompanionDeviceSheet(
                            QStringLiteral("Ana’s iPhone"), [](const QString&) { return true; })));
                      })});
  controls.push_back({"devices-rename-sheet-failed", page([](Page& p, gallery::Context&) {
                        auto* sheet = new RenameCompanionDeviceSheet(
                            QStringLiteral("Ana’s iPhone"), [](const QString&) { return false; });
                        // Submitting runs the callback, which returns false, so the sheet is
                        // already in its refused state when it is added. The sheet in the picture
                        // before is never submitted.
                        sheet->submit();
                        p.add(inline_(sheet));
                      })});

  // The mobile blocking control in each state of the host.
  struct ControlState {
    const char* name;
    bool automatic;
    bool isSetupComplete;
    std::optional<double> pausedFor;  // seconds; a negative value: until restart
  };
  for (const ControlState& state : {
           ControlState{"off", false, true, std::nullopt},
           ControlState{"on", true, true, std::nullopt},
           ControlState{"armed", true, false, std::nullopt},
           ControlState{"paused", true, true, 245.0},
           ControlState{"paused-until-restart", true, true, -1.0},
       }) {
    // `state` refers into a temporary list that is gone after the loop, so the factory captures a
    // copy. The names are string literals, so the copied pointer stays valid.
    controls.push_back({QStringLiteral("mobile-blocking-control-") + state.name,
                        page([state](Page& p, gallery::Context& c) {
                          p.defaults().set(CompanionHost::kAutomaticKey, state.automatic);
                          CompanionHost& host = p.host(c, {kDevices[0]}, state.isSetupComplete);
                          // Tests whether a pause is given, not its value, so -1.0 gets in here
                          // and becomes a pause until restart. 245.0 becomes one that ends 4
                          // minutes 5 seconds after the context's current time.
                          if (state.pausedFor) {
                            host.setBlockingPause(
                                *state.pausedFor < 0
                                    ? ActiveBlockingPause::untilRestart()
                                    : ActiveBlockingPause::until(
                                          c.clock.now().addingSeconds(*state.pausedFor)));
                          }
                          p.add(new MobileBlockingControl(host, c.clock, c.scheduler));
                        })});
  }

  // The setup's mobile step.
  const SetupMobileOptions store{QStringLiteral("https://apps.example.com/app/quillmere")};
  // `store` is a local of this function and the factory runs after it has returned, so it is
  // captured by value.
  controls.push_back({"mobile-setup-empty", page([store](Page& p, gallery::Context& c) {
                        CompanionHost& host = p.host(c, {}, false);
                        p.add(new SetupMobileSection(host, c.clock, c.scheduler, store));
                      })});
  controls.push_back({"mobile-setup-devices-off", page([store](Page& p, gallery::Context& c) {
                        // Written before host() so the host is built with automatic blocking off.
                        // The armed picture below leaves the key unwritten and gets the host's own
                        // default.
                        p.defaults().set(CompanionHost::kAutomaticKey, false);
                        CompanionHost& host = p.host(c, {kDevices[0], kDevices[1]}, false);
                        p.add(new SetupMobileSection(host, c.clock, c.scheduler, store));
                      })});
  controls.push_back({"mobile-setup-devices-armed", page([store](Page& p, gallery::Context& c) {
                        CompanionHost& host = p.host(c, {kDevices[0], kDevices[3]}, false);
                        p.add(new SetupMobileSection(host, c.clock, c.scheduler, store));
                      })});
  controls.push_back({"mobile-setup-pairing", page([store](Page& p, gallery::Context& c) {
                        CompanionHost& host = p.host(c, {}, false);
                        auto* section = new SetupMobileSection(host, c.clock, c.scheduler, store);
                        // Called directly in place of a click, so the section is already pairing
                        // when it is added to the page.
                        section->startPairing();
                        p.add(section);
                      })});
  controls.push_back({"mobile-setup-without-store-link", page([](Page& p, gallery::Context& c) {
                        CompanionHost& host = p.host(c, {kDevices[0]}, true);
                        p.add(new SetupMobileSection(host, c.clock, c.scheduler,
                                                     SetupMobileOptions{}));
                      })});

  // The notification settings in both embeddings.
  using A = NotificationAuthorization;
  using Options = NotificationSettingsSection::Options;
  controls.push_back({"notification-settings", page([](Page& p, gallery::Context& c) {
                        auto& center = p.notifications(c, A::authorized, true, true, false);
                        // Set on the center itself, so the message shows without a test having
                        // been sent. It needs notifications() first, which creates the center.
                        center.testMessage().set(std::string("Test notification sent."));
                        p.add(new NotificationSettingsSection(center, Options::settings()));
                      })});
  controls.push_back({"notification-settings-undecided", page([](Page& p, gallery::Context& c) {
                        auto& center = p.notifications(c, A::notDetermined, true, false, false);
                        p.add(new NotificationSettingsSection(center, Options::settings()));
                      })});
  controls.push_back({"notification-settings-error", page([](Page& p, gallery::Context& c) {
                        auto& center = p.notifications(c, A::denied, true, true, true);
                        // The sending flag and the error are both forced here, which puts the two
                        // in one picture.
                        center.sendingTest().set(true);
                        center.errorMessage().set(
                            std::string("Notifications could not be delivered."));
                        p.add(new NotificationSettingsSection(center, Options::settings()));
                      })});
  controls.push_back({"notification-settings-setup", page([](Page& p, gallery::Context& c) {
                        auto& center = p.notifications(c, A::unavailable, true, true, true);
                        p.add(new NotificationSettingsSection(center, Options::setup()));
                      })});
  return controls;
}

// Runs during static initialization and only stores the function; the controls are made later,
// when the gallery supplies a context. The area name also decides where these pictures come in the
// list.
const gallery::Registration registration("device-settings", deviceSettingsControls);

}  // namespace
