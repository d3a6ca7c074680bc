#pragma once
// An application model for the website views' tests and pictures: its rules and settings live in
// memory, its Safari setup readiness is the real one over Safari services the test scripts, and
// every other service is inert. Published policies are counted, never written.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/scheduler.h"
#include "platform/user_defaults.h"
#include "policy/app_model.h"
#include "policy/app_model_services.h"
#include "support/inert_app_model_services.h"
#include "web/safari_services.h"
#include "web/setup_readiness.h"

namespace qm::test {

// Safari as the test sets it up; answers are posted to the scheduler, as the real ones arrive.
class ScriptedSafariServices final : public SafariServices {
 public:
  explicit ScriptedSafariServices(Scheduler& scheduler) : scheduler_(scheduler) {}

  void extensionState(std::string_view, StateAnswer answer) override {
    ++stateQueries;
    scheduler_.post([answer = std::move(answer), enabled = extensionEnabled] { answer(enabled); });
  }
  void showExtensionSettings(std::string_view, DoneAnswer answer) override {
    scheduler_.post([answer = std::move(answer), ok = settingsOpen] { answer(ok); });
  }
  std::optional<std::filesystem::path> application(std::string_view) const override {
    return safari;
  }
  void openApplication(const std::filesystem::path&, std::optional<std::string> link,
                       DoneAnswer answer) override {
    openedLinks.push_back(link.value_or(""));
    scheduler_.post([answer = std::move(answer)] { answer(true); });
  }

  std::optional<bool> extensionEnabled;  // what Safari answers; absent: no answer
  bool settingsOpen = true;
  std::optional<std::filesystem::path> safari;  // where Safari is; absent: not installed
  int stateQueries = 0;
  std::vector<std::string> openedLinks;

 private:
  Scheduler& scheduler_;
};

// The model with its services; `rules` replace the default website rules when given.
class WebsiteViewModel {
 public:
  WebsiteViewModel(Scheduler& scheduler, const Clock& clock,
                   std::optional<std::vector<WebsiteRule>> rules = std::nullopt)
      : safari(scheduler) {
    if (rules) WebsiteRule::save(*rules, defaults);
    auto made = std::make_unique<InertAppModelServices>();
    made->setupReadiness = [this, &clock] {
      auto readiness = std::make_unique<SetupReadiness>(clock, safari);
      readiness_ = readiness.get();
      return readiness;
    };
    services = made.get();
    model = std::make_unique<AppModel>(defaults, std::move(made), scheduler, clock);
  }

  SetupReadiness& readiness() { return *readiness_; }

  ScriptedSafariServices safari;
  InMemoryUserDefaults defaults;
  InertAppModelServices* services = nullptr;
  std::unique_ptr<AppModel> model;

 private:
  SetupReadiness* readiness_ = nullptr;
};

}  // namespace qm::test
