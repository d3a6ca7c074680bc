/*
 * Tests the agents, Safari, websites and apps steps of the guided setup at two levels. Table tests
 * call the steps' static functions with plain values and compare the wording, symbol or flags they
 * return. Widget tests then show a step offscreen, change the state behind it and read the labels
 * and buttons again. State enters through fakes whose fields a test sets by hand, and through a
 * manual scheduler in place of real time. After a change that travels through the scheduler or
 * Qt's event queue, a test has to settle before it looks at the widgets.
 */
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/manual_scheduler.h"
#include "platform/user_defaults.h"
#include "policy/app_blocking_rule.h"
#include "policy/app_model.h"
#include "policy/app_model_fixture.h"
#include "support/gui/gui_application.h"
#include "support/gui/website_view_model.h"
#include "support/inert_app_model_services.h"
#include "ui/settings/app_blocking_settings_section.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/palette.h"
#include "ui/controls/palette_label.h"
#include "ui/setup/setup_agents_section.h"
#include "ui/setup/setup_apps_section.h"
#include "ui/setup/setup_safari_section.h"
#include "ui/setup/setup_websites_section.h"
#include "ui/controls/symbol_text.h"
#include "ui/ui_test.h"
#include "ui/view_queries.h"
#include "web/setup_readiness.h"

namespace qm {
namespace {

using test::findButton;
using test::showOffscreen;
using test::showsText;
using test::UiTest;
using Status = BrowserSetupStatusRow::Status;
using Phase = SafariConnectionPhase;

// The default id suits tests that count a list directly, where several sessions may share "s".
// Tests that deliver sessions to a model pass distinct ids such as "claude:1" and "claude:2".
AgentSession session(std::string provider, SessionStatus status, std::string id = "s") {
  AgentSession made;
  made.id = std::move(id);
  made.provider = std::move(provider);
  made.status = status;
  made.observed = true;
  return made;
}

// ---- Agents

TEST(SetupAgentsSectionTest, ListsCodexThenClaude) {
  // Asserted, not expected: the lines below index both entries, and a shorter array would be read
  // past its end.
  ASSERT_EQ(SetupAgentsSection::kAgents.size(), 2u);
  EXPECT_EQ(SetupAgentsSection::kAgents[0].provider, "Codex");
  EXPECT_EQ(SetupAgentsSection::kAgents[0].title, "ChatGPT (Codex) · CLI");
  EXPECT_EQ(SetupAgentsSection::kAgents[1].provider, "Claude");
  EXPECT_EQ(SetupAgentsSection::kAgents[1].title, "Claude Code · CLI");
}

// A session counts when its provider starts with the given name, compared case-sensitively, and
// its status is anything but unknown. "Codex CLI" therefore counts for "Codex", while "codex", "
// Claude" with its leading space and the too short "Cla" count for neither.
TEST(SetupAgentsSectionTest, CountsSessionsByTheBeginningOfTheirProviderWhoseStatusIsKnown) {
  struct Case {
    const char* name;
    std::vector<AgentSession> sessions;
    int codex;
    int claude;
  };
  const Case cases[] = {
      {"none", {}, 0, 0},
      {"a Codex CLI session counts for Codex",
       {session("Codex CLI", SessionStatus::working)}, 1, 0},
      {"an unknown status counts nowhere",
       {session("Codex", SessionStatus::unknown), session("Claude", SessionStatus::unknown)}, 0,
       0},
      {"two Claude Code sessions",
       {session("Claude Code", SessionStatus::working), session("Claude", SessionStatus::idle)}, 0,
       2},
      {"every known status counts",
       {session("Codex", SessionStatus::working), session("Codex", SessionStatus::needsAttention),
        session("Codex", SessionStatus::completed), session("Codex", SessionStatus::idle)},
       4, 0},
      {"the beginning is matched exactly",
       {session("codex", SessionStatus::working), session(" Claude", SessionStatus::working),
        session("Cla", SessionStatus::working)},
       0, 0},
  };
  for (const Case& c : cases) {
    // Each list is counted for both providers, so a session that leaks into the other row fails
    // the case too.
    EXPECT_EQ(SetupAgentsSection::liveSessionCount(c.sessions, "Codex"), c.codex) << c.name;
    EXPECT_EQ(SetupAgentsSection::liveSessionCount(c.sessions, "Claude"), c.claude) << c.name;
  }
}

// Zero has its own wording, symbol and colour. From one upwards the text is the same phrase with
// the number appended, so 1 gets no singular form and 12 differs from it in the digits alone.
TEST(SetupAgentsSectionTest, LiveLabelByCount) {
  EXPECT_EQ(SetupAgentsSection::liveLabel(0),
            (SetupAgentsSection::LiveLabel{"No live session", "circle.dotted",
                                           Palette::secondaryText}));
  EXPECT_EQ(SetupAgentsSection::liveLabel(1),
            (SetupAgentsSection::LiveLabel{"Live sessions: 1", "checkmark.circle.fill",
                                           Palette::success}));
  EXPECT_EQ(SetupAgentsSection::liveLabel(12).text, "Live sessions: 12");
}

// A model over inert services, its observations delivered by hand.
class SetupSectionTest : public UiTest {
 protected:
  SetupSectionTest() {
    auto services = std::make_unique<test::InertAppModelServices>();
    // The raw pointer and the trust handle have to be taken before the services are moved into the
    // model, because the unique_ptr is null afterwards.
    inert = services.get();
    trust = services->trust();
    model = std::make_unique<AppModel>(defaults, std::move(services), scheduler,
                                       scheduler.clock());
  }

  // Sorts the sessions into one observation per provider and sends both, even when one is empty.
  // An empty observation is how a row returns to "No live session": delivering a single Codex
  // session clears the Claude row. A provider that does not start with "Codex" lands in the Claude
  // observation.
  void deliver(const std::vector<AgentSession>& sessions) {
    ProviderObservation claude;
    claude.provider = "Claude";
    ProviderObservation codex;
    codex.provider = "Codex";
    for (const AgentSession& each : sessions) {
      (each.provider.starts_with("Codex") ? codex : claude).sessions.push_back(each);
    }
    model->receive({std::move(claude), std::move(codex)}, 0);
    settle();
  }

  // The scheduler runs first so that Qt events posted by its jobs are handled in the same call.
  // The other way round they would still be queued when the test reads the widgets.
  void settle() {
    scheduler.runPending();
    QCoreApplication::processEvents();
  }

  // The apps step over one enabled rule while access is missing for `missing`, not yet shown.
  std::unique_ptr<SetupAppsSection> appsStepWithout(MissingAccess missing) {
    // The missing access is set before the step exists, so it is built and first shown in that
    // state. No refresh is requested here; the tests using this helper expect the right texts as
    // soon as they show the step.
    trust->trusted = false;
    trust->missing = missing;
    model->setAppRules({{"org.videolan.VLC", "VLC", true, std::nullopt}});
    // An empty scan keeps the applications installed on the test machine out of the result.
    auto scan = [](const auto&, const auto&) { return std::vector<InstalledApplication>(); };
    return std::make_unique<SetupAppsSection>(*model, nullptr, scan);
  }

  // Members are destroyed in reverse order, so the model goes before the defaults and the
  // scheduler it was built with. Keep it declared last.
  ManualScheduler scheduler;
  InMemoryUserDefaults defaults;
  // Not owned: the model took the services, so this pointer is valid only as long as the model is.
  test::InertAppModelServices* inert = nullptr;
  // Shared with the services inside the model. Tests write its fields to change what the model
  // learns about access, and read its counters to see what was asked of it.
  std::shared_ptr<test::InertAppModelServices::Trust> trust;
  std::unique_ptr<AppModel> model;
};

TEST_F(SetupSectionTest, AgentRowsFollowTheObservations) {
  SetupAgentsSection section(*model);
  showOffscreen(section, QSize(560, 300));
  for (const char* provider : {"Codex", "Claude"}) {
    // Looked up by the same short provider name that the counting uses as its prefix, not by the
    // title shown in the row.
    SymbolTextView* label = section.liveSessionView(provider);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textLayout().text, "No live session");
    EXPECT_EQ(label->textLayout().symbol, "circle.dotted");
    EXPECT_EQ(label->color(), Palette::secondaryText);
  }
  EXPECT_TRUE(showsText(section, "ChatGPT (Codex) · CLI"));
  EXPECT_TRUE(showsText(section, "Codex CLI requires a local daemon."));

  // Two known Claude sessions and one Codex session of unknown status: the Claude row goes to 2,
  // and the Codex row stays at none although a session was delivered for it.
  deliver({session("Claude", SessionStatus::working, "claude:1"),
           session("Claude", SessionStatus::needsAttention, "claude:2"),
           session("Codex CLI", SessionStatus::unknown, "codex:1")});
  SymbolTextView* claude = section.liveSessionView("Claude");
  EXPECT_EQ(claude->textLayout().text, "Live sessions: 2");
  EXPECT_EQ(claude->textLayout().symbol, "checkmark.circle.fill");
  EXPECT_EQ(claude->color(), Palette::success);
  EXPECT_EQ(section.liveSessionView("Codex")->textLayout().text, "No live session");

  // The same Codex id returns with a known status and now counts. The delivery holds no Claude
  // session, so that row falls from 2 back to none: a count reflects the latest observation and
  // does not add up.
  deliver({session("Codex CLI", SessionStatus::working, "codex:1")});
  EXPECT_EQ(section.liveSessionView("Codex")->textLayout().text, "Live sessions: 1");
  EXPECT_EQ(section.liveSessionView("Claude")->textLayout().text, "No live session");
}

// ---- Safari

TEST(SetupSafariSectionTest, StatusTitles) {
  EXPECT_EQ(SetupSafariSection::statusTitle(Status::pending), "Extension not connected");
  EXPECT_EQ(SetupSafariSection::statusTitle(Status::current), "Checking connection…");
  EXPECT_EQ(SetupSafariSection::statusTitle(Status::complete), "Extension connected");
}

TEST(SetupSafariSectionTest, ConnectionPhaseOfTheReadinessCheck) {
  EXPECT_EQ(safariConnectionPhase(SafariSetupConnection::waiting()), Phase::waiting);
  // A check in progress carries its start time, but the phase does not depend on it; any date
  // would do.
  EXPECT_EQ(safariConnectionPhase(SafariSetupConnection::checking(
                SafariSetupConnectionCheck::begin(Date::fromSecondsSince1970(1)))),
            Phase::checking);
  EXPECT_EQ(safariConnectionPhase(SafariSetupConnection::verified()), Phase::verified);
  EXPECT_EQ(safariConnectionPhase(SafariSetupConnection::failed()), Phase::failed);
}

// The status needs both inputs: complete takes an enabled extension and a verified phase, current
// an enabled one that is waiting or checking, and the rest is pending. The failed flag follows the
// phase alone, so a disabled extension after a failed check is pending and failed at once. The
// settings message disappears only on complete, and the bridge message appears only with failed.
TEST(SetupSafariSectionTest, WhatTheStepShowsForEachState) {
  const std::optional<std::string> settings = "settings did not open";
  const std::optional<std::string> bridge = "bridge failed";
  struct Case {
    const char* name;
    std::optional<bool> enabled;
    Phase phase;
    Status status;
    bool failed;
    bool showsSettingsError;
    bool showsBridgeError;
  };
  const Case cases[] = {
      {"state unknown", std::nullopt, Phase::waiting, Status::pending, false, true, false},
      {"disabled", false, Phase::waiting, Status::pending, false, true, false},
      {"disabled after a failed check", false, Phase::failed, Status::pending, true, true, true},
      {"enabled, waiting", true, Phase::waiting, Status::current, false, true, false},
      {"enabled, checking", true, Phase::checking, Status::current, false, true, false},
      {"enabled, failed", true, Phase::failed, Status::pending, true, true, true},
      {"verified", true, Phase::verified, Status::complete, false, false, false},
      {"disabled, verified earlier", false, Phase::verified, Status::pending, false, true, false},
  };
  for (const Case& c : cases) {
    // Both messages are passed in every case, so one that is absent from the result was held back
    // by the state and not missing from the input.
    const auto shown = SetupSafariSection::content(c.enabled, c.phase, settings, bridge);
    EXPECT_EQ(shown.status, c.status) << c.name;
    EXPECT_EQ(shown.failed, c.failed) << c.name;
    EXPECT_EQ(shown.settingsError, c.showsSettingsError ? settings : std::nullopt) << c.name;
    EXPECT_EQ(shown.bridgeError, c.showsBridgeError ? bridge : std::nullopt) << c.name;
    // Without messages there is nothing to show beyond the status.
    const auto plain = SetupSafariSection::content(c.enabled, c.phase, std::nullopt, std::nullopt);
    EXPECT_EQ(plain.settingsError, std::nullopt) << c.name;
    EXPECT_EQ(plain.bridgeError, std::nullopt) << c.name;
  }
}

// Shows the Safari step over a fake website view model. A test sets the extension's state on the
// fake, lets the readiness pick it up and settles. The step's two callbacks lead back into the
// fixture, so a section must not outlive it; the tests keep theirs as locals.
class SetupSafariTest : public UiTest {
 protected:
  std::unique_ptr<SetupSafariSection> make() {
    // The error callback reads the member when it is called, so a test can set the message at any
    // time. The retry callback just counts and leaves the connection state alone.
    auto section = std::make_unique<SetupSafariSection>(
        views.readiness(), [this] { return bridgeError; }, [this] { ++retries; });
    showOffscreen(*section, QSize(560, 400));
    return section;
  }
  void refresh() {
    views.readiness().refresh({});
    settle();
  }
  void settle() {
    scheduler.runPending();
    QCoreApplication::processEvents();
  }

  ManualScheduler scheduler;
  // Built from the scheduler, which therefore has to be declared above it.
  test::WebsiteViewModel views{scheduler, scheduler.clock()};
  std::optional<std::string> bridgeError;
  int retries = 0;
};

// With the extension off, no check has failed, so neither the warning nor the retry is offered;
// the way forward is the settings button.
TEST_F(SetupSafariTest, DisabledExtensionShowsOnlyTheSettingsButton) {
  views.safari.extensionEnabled = false;
  auto section = make();
  refresh();
  EXPECT_EQ(section->statusRow()->status(), Status::pending);
  EXPECT_EQ(section->statusRow()->accessibleName(), "Extension not connected");
  EXPECT_FALSE(showsText(*section, QString::fromUtf8(SetupSafariSection::kFailureWarning)));
  EXPECT_NE(findButton(*section, "Safari Extensions Settings"), nullptr);
  EXPECT_EQ(findButton(*section, "Retry Connection"), nullptr);
}

TEST_F(SetupSafariTest, AFailedCheckWarnsAndOffersARetry) {
  views.safari.extensionEnabled = true;
  views.safari.settingsOpen = false;
  // Set from the start, yet the step must keep it back until the check has failed, as the
  // expectations before and after the clock moves show.
  bridgeError = "Safari cannot receive website rules.";
  auto section = make();
  refresh();
  views.readiness().checkConnection();
  settle();
  EXPECT_EQ(section->statusRow()->status(), Status::current);
  EXPECT_EQ(section->statusRow()->accessibleName(), "Checking connection…");
  EXPECT_EQ(section->shownContent().failed, false);
  EXPECT_FALSE(showsText(*section, "Safari cannot receive website rules."));

  // The settings button: Safari's settings do not open, so the readiness explains where they are.
  section->settingsButton()->click();
  settle();
  EXPECT_TRUE(showsText(*section, QString::fromUtf8(SetupReadiness::kSettingsErrorMessage)));

  // The clock is moved by hand, so the check gets from checking to failed without real waiting.
  // The second checkConnection call follows the move; the first one left the row at "Checking
  // connection…".
  scheduler.advance(16);
  views.readiness().checkConnection();
  settle();
  EXPECT_EQ(section->statusRow()->status(), Status::pending);
  EXPECT_EQ(section->statusRow()->accessibleName(), "Extension not connected");
  EXPECT_TRUE(showsText(*section, QString::fromUtf8(SetupSafariSection::kFailureWarning)));
  EXPECT_TRUE(showsText(*section, "Safari cannot receive website rules."));
  GraphiteButton* retry = findButton(*section, "Retry Connection");
  ASSERT_NE(retry, nullptr);
  EXPECT_FALSE(retry->prominent());
  // The fixture's callback only counts the click, so the row is still in its failed state
  // afterwards and the test resets the connection itself.
  retry->click();
  EXPECT_EQ(retries, 1);

  // The retry the guided setup passes returns the check to waiting: the row checks again, the
  // warnings and the button go.
  views.readiness().resetSafariConnection();
  settle();
  EXPECT_EQ(section->statusRow()->status(), Status::current);
  EXPECT_EQ(findButton(*section, "Retry Connection"), nullptr);
  EXPECT_FALSE(showsText(*section, QString::fromUtf8(SetupSafariSection::kFailureWarning)));
  // The bridge error is still set in the fixture; the message is gone because the phase is no
  // longer failed.
  EXPECT_FALSE(showsText(*section, "Safari cannot receive website rules."));
}

// ---- Websites

TEST_F(SetupSectionTest, AHalfTypedDomainLivesWithTheGuidedSetupNotTheStep) {
  // Declared outside both steps and passed to each, so the half-typed text can outlast the widget
  // it was typed into.
  WebsiteRulesEditor::Field field;
  auto first = std::make_unique<SetupWebsitesSection>(
      *model, field, [](const std::string&, auto done) { done(std::nullopt); });
  showOffscreen(*first, QSize(560, 500));
  EXPECT_TRUE(showsText(*first, "Choose your websites"));
  // Simulated key presses take the path of a user's typing: QLineEdit emits textEdited for them,
  // which it does not do for setText.
  QTest::keyClicks(first->editor()->domainField(), "news.exa");
  // The first step is destroyed before the second is built, so the text found there can come only
  // from the shared field.
  first.reset();

  SetupWebsitesSection second(*model, field,
                              [](const std::string&, auto done) { done(std::nullopt); });
  showOffscreen(second, QSize(560, 500));
  EXPECT_EQ(second.editor()->domainField()->text(), "news.exa");
}

// Websites are blocked only through a browser extension: until one is connected the step says the
// choice waits for it (the default build has none, so there it always shows).
class SetupWebsitesExtensionTest : public app_model_test::PolicyModelTest {
 protected:
  // This fixture does not derive from UiTest, so it gets the GUI application itself; Qt cannot
  // create widgets without one.
  void SetUp() override { test::guiApplication(); }
};

TEST_F(SetupWebsitesExtensionTest, TheChoiceWaitsForABrowserExtension) {
  auto& m = startReady();
  WebsiteRulesEditor::Field field;
  SetupWebsitesSection step(m, field, [](const std::string&, auto done) { done(std::nullopt); });
  showOffscreen(step, QSize(560, 500));
  // isVisible is true only when all parents are shown too, hence showOffscreen above. Asserting it
  // here makes the later false a real change and not a note that was never there.
  ASSERT_TRUE(step.extensionNote()->isVisible());
  EXPECT_TRUE(showsText(step, "The websites you choose are blocked once a browser extension is "
                              "connected."));
  // The step stays open while the extension connects, so the note has to follow the model without
  // the step being rebuilt.
  connectChrome();
  EXPECT_FALSE(step.extensionNote()->isVisible());
}

// ---- Apps

TEST(SetupAppsSectionTest, AccessNoteWhileAnEnabledRuleLacksAccess) {
  // The note takes an enabled rule and missing access together. One enabled rule is enough
  // wherever it stands: {off, on} shows the note, {off} alone does not, and {on} with access does
  // not either.
  const AppBlockingRule on{"org.videolan.VLC", "VLC", true, std::nullopt};
  const AppBlockingRule off{"firefox", "Firefox", false, std::nullopt};
  struct Case {
    const char* name;
    std::vector<AppBlockingRule> rules;
    bool hasAccessibility;
    bool shows;
  };
  const Case cases[] = {
      {"no rule", {}, false, false},
      {"only switched-off rules", {off}, false, false},
      {"an enabled rule without access", {off, on}, false, true},
      {"an enabled rule with access", {on}, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SetupAppsSection::showsAccessNote(c.rules, c.hasAccessibility), c.shows) << c.name;
  }
}

TEST_F(SetupSectionTest, AppsStepAsksForAccessOnlyWhileItIsMissing) {
  trust->trusted = false;
  model->setAppRules({{"org.videolan.VLC", "VLC", true, std::nullopt}});
  model->refreshAccessibility();
  auto scan = [](const auto&, const auto&) { return std::vector<InstalledApplication>(); };
  auto section = std::make_unique<SetupAppsSection>(*model, nullptr, scan);
  // Read after construction, so questions asked while the step was being built do not count and
  // the increase has to come from showing it.
  const int asked = trust->questions;
  showOffscreen(*section, QSize(560, 600));
  EXPECT_GT(trust->questions, asked);  // every appearance asks again
  EXPECT_TRUE(showsText(*section, "Check the apps you want to block on this computer."));
  // isVisibleTo asks whether the widget would be visible if the section were, so these checks are
  // about the step's own choice to show or hide it.
  EXPECT_TRUE(section->accessNote()->isVisibleTo(section.get()));
  ASSERT_TRUE(section->accessButton()->isVisibleTo(section.get()));
  EXPECT_EQ(section->accessButton()->text(), "Allow Accessibility Access");
  EXPECT_FALSE(section->accessExplanation()->isVisibleTo(section.get()));

  // For access that is simply missing, the explanation waits for this click. The two tests below
  // cover reasons whose explanation is there from the start.
  section->accessButton()->click();
  EXPECT_TRUE(section->accessExplanation()->isVisibleTo(section.get()));
  EXPECT_EQ(section->accessExplanation()->text(),
            QString::fromUtf8(AppBlockingSettingsSection::kAccessExplanation));

  // Switching off the only rule removes the need for access, so the note goes though access is
  // still missing. Switching it on again brings the button back.
  model->setAppRule("org.videolan.VLC", false);
  EXPECT_FALSE(section->accessNote()->isVisibleTo(section.get()));
  model->setAppRule("org.videolan.VLC", true);
  EXPECT_TRUE(section->accessButton()->isVisibleTo(section.get()));

  // Access granted before the step shows again: reflected as it appears.
  section->hide();
  // Changed while the step is hidden and without refreshing the model, so only the step's own
  // question on appearing can bring the new answer in.
  trust->trusted = true;
  section->show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(section->accessNote()->isVisibleTo(section.get()));
  EXPECT_FALSE(section->accessButton()->isVisibleTo(section.get()));
}

TEST_F(SetupSectionTest, AppsStepSaysTheNextLoginFinishesWhereTheShellExtensionWaits) {
  // GNOME's Wayland session with our Shell extension installed but not loaded yet.
  auto section = appsStepWithout(MissingAccess::atNextLogin);
  showOffscreen(*section, QSize(560, 600));
  ASSERT_TRUE(section->accessButton()->isVisibleTo(section.get()));
  // No click comes before this: what is left to do is a new login, so the step says so at once.
  EXPECT_TRUE(section->accessExplanation()->isVisibleTo(section.get()));
  EXPECT_EQ(section->accessExplanation()->text(),
            QStringLiteral("Log out and back in once to finish enabling app blocking."));
  EXPECT_FALSE(
      showsText(*section, QString::fromUtf8(AppBlockingSettingsSection::kAccessExplanation)));

  // After that login the extension answers: access, and the line goes with the button.
  trust->trusted = true;
  trust->missing = MissingAccess::required;
  // Writing to the fake's fields tells the model nothing; this call makes it read them again, and
  // the open step has to follow.
  model->refreshAccessibility();
  EXPECT_FALSE(section->accessButton()->isVisibleTo(section.get()));
  EXPECT_FALSE(section->accessExplanation()->isVisibleTo(section.get()));
}

// GNOME runs none of the user's extensions (the Extensions app's main switch): the step names
// the switch at once, and its button turns on what is off.
TEST_F(SetupSectionTest, AppsStepNamesGnomesExtensionsSwitchAndItsButtonTurnsThemOn) {
  auto section = appsStepWithout(MissingAccess::userExtensionsDisabled);
  showOffscreen(*section, QSize(560, 600));
  ASSERT_TRUE(section->accessButton()->isVisibleTo(section.get()));
  EXPECT_EQ(section->accessButton()->text(), QStringLiteral("Turn On Extension"));
  EXPECT_TRUE(section->accessExplanation()->isVisibleTo(section.get()));
  EXPECT_EQ(section->accessExplanation()->text(),
            QStringLiteral("Extensions are turned off in GNOME. Turn them on to use app blocking."));

  // Sends a real mouse press and release to the button, where click() would trigger it directly.
  QTest::mouseClick(section->accessButton(), Qt::LeftButton);
  // The fake counts the requests, and one click must make exactly one. What the shell would do
  // next is then played by hand through the trust fields.
  EXPECT_EQ(trust->turnOns, 1);
  // Once the shell runs the extension, access is there and both go.
  trust->trusted = true;
  trust->missing = MissingAccess::required;
  model->refreshAccessibility();
  EXPECT_FALSE(section->accessButton()->isVisibleTo(section.get()));
  EXPECT_FALSE(section->accessExplanation()->isVisibleTo(section.get()));
}

}  // namespace
}  // namespace qm
