// The General settings page and its parts: the blocking controls with their pause picker and a
// paused control, working hours, launch at login (the settings block and the setup step) and the
// privacy section. They draw a central model made over inert services and a store in memory, so
// that the pictures touch nothing of the user's: no policy file, no autostart entry.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gallery/gallery.h"
#include "platform/application_scoped.h"
#include "platform/login_item_service.h"
#include "platform/manual_scheduler.h"
#include "platform/user_defaults.h"
#include "policy/app_blocking_rule.h"
#include "policy/app_model.h"
#include "policy/app_model_settings.h"
#include "support/inert_app_model_services.h"
#include "ui/blocking/blocking_control.h"
#include "ui/blocking/blocking_pause_control.h"
#include "ui/settings/general_settings_section.h"
#include "ui/settings/launch_at_login_control.h"
#include "ui/settings/launch_at_login_section.h"
#include "ui/setup/launch_at_login_setup_section.h"
#include "ui/blocking/pause_duration_picker.h"
#include "ui/settings/working_hours_settings_section.h"

namespace {

using namespace qm;

using gallery::column;
using gallery::Control;

// A model with setup complete, both channels on, one app rule, a profile and both agent tools
// observed without sessions: both channels block because no agent works. Kept, with what it
// needs, for the life of the gallery.
struct Preview {
  InMemoryUserDefaults defaults;
  InMemoryLoginItem loginItems;
  std::unique_ptr<AppModel> model;

  Preview(Scheduler& scheduler, const Clock& clock) {
    defaults.set(AppModelSettings::kSetupIntroductionVersionKey, 1);
    defaults.set(AppModelSettings::kAutomaticAppBlockingKey, true);
    defaults.set(AppModelSettings::kAutomaticWebsiteBlockingKey, true);
    AppBlockingRule::save({{"org.videolan.VLC", "VLC", true, std::nullopt}}, defaults);
    UsageProfile work{UsageLimitProbeProvider::codex, "/home/me/.codex-work"};
    UsageProfile long_{UsageLimitProbeProvider::claude,
                       "/home/me/profiles/a-claude-configuration-folder-with-a-long-name"};
    AppModelSettings::saveUsageProfiles({work, long_}, defaults);
    model = std::make_unique<AppModel>(defaults, std::make_unique<test::InertAppModelServices>(),
                                       scheduler, clock);
    std::vector<ProviderObservation> observations;
    for (const char* provider : {"Claude", "Codex"}) {
      ProviderObservation observation;
      observation.provider = provider;
      observation.healthy = true;
      observation.observedAt = clock.now();
      observation.usageAccountsResolved = true;
      observations.push_back(std::move(observation));
    }
    model->receive(std::move(observations), 0);
  }
};

// Made once, on the first context's scheduler and clock, and gone with the application.
Preview& preview(gallery::Context& context) {
  auto& shared = applicationScoped<std::unique_ptr<Preview>>();
  if (!shared) shared = std::make_unique<Preview>(context.scheduler, context.clock);
  return *shared;
}

std::vector<Control> generalSettings(gallery::Context& context) {
  Preview& shown = preview(context);
  AppModel& model = *shown.model;
  Scheduler& scheduler = context.scheduler;
  const Clock& clock = context.clock;
  return {
      {"general-settings",
       [&shown, &model] {
         GeneralSettingsOptions options;
         options.loginItems = &shown.loginItems;
         options.websiteAddress = QStringLiteral("https://quillmere.example");
         auto* page = new GeneralSettingsSection(model, options);
         page->setFixedWidth(500);
         // The settings window's scroll view gives the page the height its wrapped texts need
         // at that width; the gallery's frame sizes by the unwrapped texts.
         page->setMinimumHeight(page->heightForWidth(page->width()));
         return page;
       }},
      {"pause-duration-picker",
       [] { return new PauseDurationPicker(QStringLiteral("Pause Website Blocking"), [](auto) {}); }},
      {"blocking-paused",
       [&clock, &scheduler] {
         auto texts = BlockingControl::texts(BlockingChannel::apps);
         auto* timed = new BlockingPauseControl(
             texts, true, ActiveBlockingPause::until(clock.now().addingSeconds(245)), [] {},
             [](BlockingPauseOption) {}, clock, scheduler);
         auto* hours = new BlockingPauseControl(
             BlockingControl::texts(BlockingChannel::websites), true,
             ActiveBlockingPause::until(clock.now().addingSeconds(7201)), [] {},
             [](BlockingPauseOption) {}, clock, scheduler);
         auto* restart = new BlockingPauseControl(texts, false, ActiveBlockingPause::untilRestart(),
                                                  [] {}, [](BlockingPauseOption) {}, clock,
                                                  scheduler);
         auto* box = column({timed, hours, restart}, 8);
         box->setFixedWidth(260);
         return box;
       }},
      {"blocking-control",
       [&model] {
         auto* websites = new BlockingControl(model, BlockingChannel::websites,
                                              [](const BlockingIssue&) {});
         auto* apps = new BlockingControl(model, BlockingChannel::apps);
         auto* box = column({websites, apps}, 12);
         box->setFixedWidth(260);
         return box;
       }},
      {"launch-at-login-setup",
       [] {
         static InMemoryLoginItem enabled(LoginItemStatus::enabled);
         static LaunchAtLoginControl control(enabled);
         auto* section = new LaunchAtLoginSetupSection(control);
         section->setFixedWidth(380);
         return section;
       }},
  };
}

const gallery::Registration registration("general-settings", generalSettings);

}  // namespace
