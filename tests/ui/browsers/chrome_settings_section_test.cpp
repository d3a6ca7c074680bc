/*
 * Tests the settings section for Chrome and Chromium on two levels: static functions that turn
 * installed, running and connected flags into a title, a hint and a set of buttons, and then the
 * live widget over fakes. The widget finds installed and running browsers by looking, once when
 * shown and again at each watch interval, so a test changes a fake and then advances the manual
 * scheduler by kWatchInterval before it checks the display. The extension's connection arrives
 * separately through setConnected and counts only while a browser runs. The fake workspace records
 * opened applications and links, and the fixture's log records each manifest installation.
 */
#include "ui/browsers/chrome_settings_section.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "base/files.h"
#include "platform/manual_scheduler.h"
#include "support/fake_process_table.h"
#include "support/fake_workspace.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"
#include "ui/browsers/browser_settings_heading.h"
#include "ui/browsers/browser_setup_status_row.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/symbol_text.h"
#include "ui/ui_test.h"
#include "ui/view_queries.h"
#include "web/chrome_browser.h"
#include "web/chrome_native_host.h"

namespace qm {
namespace {

using Buttons = ChromeSettingsSection::Buttons;
using test::showOffscreen;
using test::findButton;
using test::showsText;
using test::UiTest;

// Has the form of a Chrome extension ID, 32 letters from a to p. The tests pass it to the section,
// and those that write real manifests also set it in the environment, so the store link and the
// manifest name the same extension.
constexpr const char* kExtensionID = "abcdefghijklmnopabcdefghijklmnop";

// Installation decides first, then whether the browser runs, and only then the connection. The row
// {false, true, false} shows this: a reported connection changes nothing while no browser is
// installed.
TEST(ChromeStatusTitleTest, FollowsRunningConnectionAndInstallation) {
  struct Case {
    bool running;
    bool isConnected;
    bool installed;
    const char* title;
  };
  const Case cases[] = {
      {true, true, true, "Extension connected"},
      {true, false, true, "Extension not connected"},
      {false, true, false, "Chrome not installed"},
      {false, false, false, "Chrome not installed"},
      {false, true, true, "Chrome is closed"},  // a reported connection without Chrome is none
      {false, false, true, "Chrome is closed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChromeSettingsSection::statusTitle(c.running, c.isConnected, c.installed, "Chrome"),
              QString::fromUtf8(c.title))
        << c.running << c.isConnected << c.installed;
  }
  // The last argument goes into the title as given, so the same rule serves Chromium without a
  // table of its own.
  EXPECT_EQ(ChromeSettingsSection::statusTitle(false, false, true, "Chromium"),
            "Chromium is closed");
  // A reported connection counts only together with a running browser, the same rule as the
  // "Chrome is closed" row for a connected but closed browser.
  EXPECT_FALSE(ChromeSettingsSection::connected(false, true));
  EXPECT_TRUE(ChromeSettingsSection::connected(true, true));
}

// The arguments are installed and onboarding, in that order.
TEST(ChromeHintTest, ByInstallationAndForm) {
  EXPECT_EQ(ChromeSettingsSection::hint(false, false),
            "Install Google Chrome to use the Quillmere extension.");
  // Without a browser there is nothing to add the extension to, so both forms give the same
  // install hint.
  EXPECT_EQ(ChromeSettingsSection::hint(false, true), ChromeSettingsSection::hint(false, false));
  EXPECT_EQ(ChromeSettingsSection::hint(true, false),
            "Add Quillmere from the Chrome Web Store. If it’s already installed, enable it in "
            "Extensions → Manage Extensions. Keep Chrome open while Quillmere checks the "
            "connection.");
  EXPECT_EQ(ChromeSettingsSection::hint(true, true),
            "Add Quillmere from the Chrome Web Store, or enable it if it’s already installed. "
            "Keep Chrome open while we check the connection.");
  EXPECT_EQ(ChromeSettingsSection::kConnectedHint,
            "If a selected site doesn’t block, check Quillmere’s site access in Chrome’s "
            "Extensions menu.");
}

TEST(ChromeButtonsTest, ByStateAndForm) {
  struct Case {
    bool installed;
    bool running;
    bool isConnected;
    bool onboarding;
    // In order: the open button, the store button, and whether the store button is the prominent
    // one. So {true, true, false} is a prominent "Open Chrome" beside a plain store button, and
    // {false, true, true} is a prominent store button alone.
    Buttons buttons;
  };
  // A connection reported for a closed browser gives the same buttons as no connection. Onboarding
  // never offers the open button, and it keeps the store button even when connected, where the
  // settings form drops all of them.
  const Case cases[] = {
      {false, false, false, false, {}},
      {false, false, false, true, {}},
      {true, false, false, false, {true, true, false}},
      {true, true, false, false, {false, true, true}},
      {true, true, true, false, {}},
      {true, false, true, false, {true, true, false}},
      {true, false, false, true, {false, true, false}},
      {true, true, true, true, {false, true, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChromeSettingsSection::buttons(c.installed, c.running, c.isConnected, c.onboarding),
              c.buttons)
        << c.installed << c.running << c.isConnected << c.onboarding;
  }
}

// Holds the fakes that the section's services point to. The services carry raw pointers and a
// lambda over this fixture, so a section has to be destroyed before the fixture; every test keeps
// its section as a local for that reason.
class ChromeSettingsSectionTest : public UiTest {
 protected:
  // Adds the desktop entry only. A section already on screen learns of it at its next look, so
  // call this before make() or advance the scheduler afterwards. The identifier "google-chrome" is
  // what the log and the opened applications are compared with.
  void installChrome() {
    workspace.add(ApplicationEntry{"google-chrome", "/usr/share/applications/google-chrome.desktop",
                                   "Google Chrome", "google-chrome",
                                   "/usr/bin/google-chrome-stable %U"});
  }
  // The process runs /opt/google/chrome/chrome while the entry's command is
  // /usr/bin/google-chrome-stable, so the section has to recognise the browser by more than the
  // entry's command. Process 4242 is also the one a test removes to close Chrome.
  void runChrome() { processes.declare(4242).executable = "/opt/google/chrome/chrome"; }

  // The section's services over the fakes, with the manifest's installation left to the caller.
  ChromeSettingsSection::Services fakeServices() {
    ChromeSettingsSection::Services services;
    services.workspace = &workspace;
    services.processes = &processes;
    services.scheduler = &scheduler;
    return services;
  }

  // Services that really write the manifest for `program` into the configuration folder `config`.
  ChromeSettingsSection::Services servicesWritingManifest(const std::filesystem::path& program,
                                                          const std::filesystem::path& config) {
    ChromeSettingsSection::Services services = fakeServices();
    // Captures both paths by value, because the services outlive this call and the references it
    // was given.
    services.installManifest = [program, config](const std::vector<ChromeBrowser>& browsers) {
      return ChromeNativeHost::installManifest(program, config, browsers);
    };
    return services;
  }

  // Makes and shows a section whose manifest installation is only logged. Showing it triggers the
  // first look, so with a browser installed the log already holds an entry on return; tests that
  // check what a click registers clear the log first.
  std::unique_ptr<ChromeSettingsSection> make(bool isConnected = false, bool onboarding = false) {
    ChromeSettingsSection::Services services = fakeServices();
    services.installManifest =
        [this](const std::vector<ChromeBrowser>& browsers) -> std::optional<std::string> {
      // One line per call with the identifiers in the order given: with both browsers installed it
      // reads "installManifest google-chrome chromium".
      std::string call = "installManifest";
      for (const auto& browser : browsers) call += " " + browser.entry.identifier;
      log.push_back(call);
      // Read at the time of the call, so a test can make registration fail after the section was
      // made. An empty value means success.
      return manifestFailure;
    };
    auto section = std::make_unique<ChromeSettingsSection>(kExtensionID, isConnected, onboarding,
                                                           services);
    showOffscreen(*section, QSize(420, 320));
    return section;
  }

  // Lists the buttons that exist, hidden ones included, since findChildren ignores visibility. An
  // empty list therefore means the section holds no button at all, not just that none can be seen.
  static std::vector<QString> buttonTitles(const QWidget& section) {
    std::vector<QString> titles;
    for (auto* button : section.findChildren<GraphiteButton*>()) {
      titles.push_back(button->text() + (button->prominent() ? " (prominent)" : ""));
    }
    return titles;
  }

  test::FakeWorkspace workspace;
  test::FakeProcessTable processes;
  ManualScheduler scheduler;
  // Calls of the fake manifest installation, from looks and from clicks alike.
  std::vector<std::string> log;
  std::optional<std::string> manifestFailure;
};

// Takes one section through all four situations in turn, which also checks that each change
// replaces the texts and buttons of the one before.
TEST_F(ChromeSettingsSectionTest, ShowsTheStateOfEachSituation) {
  auto section = make();
  EXPECT_TRUE(showsText(*section, "Chrome not installed"));
  EXPECT_TRUE(showsText(*section, ChromeSettingsSection::kInstallHint));
  EXPECT_TRUE(buttonTitles(*section).empty());
  EXPECT_EQ(section->heading()->title(), "Google Chrome");

  installChrome();
  // Nothing announces an installation or a started process; the change shows only once the watch
  // has looked again.
  scheduler.advance(ChromeSettingsSection::kWatchInterval);
  EXPECT_TRUE(showsText(*section, "Chrome is closed"));
  EXPECT_EQ(buttonTitles(*section),
            (std::vector<QString>{"Open Chrome (prominent)", "Open Chrome Web Store"}));

  runChrome();
  scheduler.advance(ChromeSettingsSection::kWatchInterval);
  EXPECT_TRUE(showsText(*section, "Extension not connected"));
  EXPECT_EQ(buttonTitles(*section), (std::vector<QString>{"Open Chrome Web Store (prominent)"}));

  // Unlike the process table, the connection is pushed in, so the display changes at once without
  // advancing the scheduler. It counts here because the last look saw Chrome running.
  section->setConnected(true);
  EXPECT_TRUE(showsText(*section, "Extension connected"));
  EXPECT_TRUE(showsText(*section, ChromeSettingsSection::kConnectedHint));
  EXPECT_TRUE(buttonTitles(*section).empty());
  auto views = section->findChildren<SymbolTextView*>();
  // Guards the views[0] below, and checks that only the status line uses a symbol view in this
  // state.
  ASSERT_EQ(views.size(), 1);
  EXPECT_EQ(views[0]->textLayout().symbol, "checkmark.circle.fill");
  EXPECT_EQ(views[0]->color(), Palette::success);
}

// With Chromium as the only browser, the heading, the status and the open button all take its
// name, and the button starts Chromium's own entry.
TEST_F(ChromeSettingsSectionTest, ChromiumStandsInAndIsNamed) {
  workspace.add(ApplicationEntry{"chromium", "/usr/share/applications/chromium.desktop",
                                 "Chromium", "chromium", "/usr/bin/chromium %U"});
  auto section = make();
  EXPECT_EQ(section->heading()->title(), "Chromium");
  EXPECT_TRUE(showsText(*section, "Chromium is closed"));
  ASSERT_NE(findButton(*section, "Open Chromium"), nullptr);
  findButton(*section, "Open Chromium")->click();
  EXPECT_EQ(workspace.openedApplications(), (std::vector<std::string>{"chromium"}));
}

// With both browsers installed the heading names both, and each has the host manifest: the
// status and the buttons speak of the one running (Google Chrome when both or neither run), and
// the store page opens in it.
TEST_F(ChromeSettingsSectionTest, BothBrowsersAreNamedAndTheOneRunningIsServed) {
  // The programs declared as running for a row, and what the section then shows; storeOpensIn is
  // the identifier of the browser that must receive the store link.
  struct Case {
    const char* name;
    std::vector<std::filesystem::path> running;
    const char* status;
    std::vector<QString> buttons;
    const char* storeOpensIn;
  };
  const Case cases[] = {
      {"neither", {}, "Chrome is closed", {"Open Chrome (prominent)", "Open Chrome Web Store"},
       "google-chrome"},
      {"Chromium", {"/usr/lib/chromium/chromium"}, "Extension not connected",
       {"Open Chrome Web Store (prominent)"}, "chromium"},
      {"both", {"/usr/lib/chromium/chromium", "/opt/google/chrome/chrome"},
       "Extension not connected", {"Open Chrome Web Store (prominent)"}, "google-chrome"},
  };
  installChrome();
  workspace.add(ApplicationEntry{"chromium", "/usr/share/applications/chromium.desktop",
                                 "Chromium", "chromium", "/usr/bin/chromium %U"});
  for (const Case& c : cases) {
    // Processes are numbered from 4001 and removed again at the end of the row. "both" declares
    // 4001 and 4002, and the last loop removes 4002, then 4001, so the next row starts with no
    // browser running.
    pid_t pid = 4000;
    for (const auto& program : c.running) processes.declare(++pid).executable = program;
    // A new section for each row, made after the processes are declared, so its first look already
    // sees them and no advance is needed.
    auto section = make();
    EXPECT_EQ(section->heading()->title(), "Google Chrome and Chromium") << c.name;
    EXPECT_TRUE(showsText(*section, c.status)) << c.name;
    EXPECT_EQ(buttonTitles(*section), c.buttons) << c.name;
    // Drops the entry written by the first look, so that the one compared below comes from the
    // click.
    log.clear();
    findButton(*section, "Open Chrome Web Store")->click();
    // The click registers the host for both browsers, even though the link opens in just one.
    EXPECT_EQ(log, (std::vector<std::string>{"installManifest google-chrome chromium"})) << c.name;
    ASSERT_FALSE(workspace.openedURLs().empty()) << c.name;
    // The workspace is shared by all rows and keeps earlier links, so only the last one belongs to
    // this row.
    EXPECT_EQ(workspace.openedURLs().back().application, c.storeOpensIn) << c.name;

    // The model's connection counts while either runs.
    section->setConnected(true);
    EXPECT_EQ(section->isConnected(), !c.running.empty()) << c.name;
    while (pid > 4000) processes.remove(pid--);
  }
}

// Each look writes the manifest, with its folders, for every browser found: one installed
// while the section is shown has it by the next look, before its extension is added; a
// browser that is not installed gets no folder.
TEST_F(ChromeSettingsSectionTest, ABrowserInstalledWhileShownGetsTheManifestAtTheNextLook) {
  test::TemporaryDirectory config;
  // The installation call is given a program, a folder and browsers but no extension ID, so the
  // test's ID is supplied through the environment for as long as this object lives.
  test::ScopedEnvironment extension("QUILLMERE_CHROME_EXTENSION_ID", std::string(kExtensionID));
  ChromeSettingsSection::Services services =
      servicesWritingManifest("/opt/quillmere/quillmere", config.path());
  ChromeSettingsSection section(kExtensionID, false, true, services);
  showOffscreen(section, QSize(420, 320));
  // The first look found no browser, so not even an empty folder was made.
  EXPECT_TRUE(std::filesystem::is_empty(config.path()));

  workspace.add(ApplicationEntry{"chromium", "/usr/share/applications/chromium.desktop",
                                 "Chromium", "chromium", "/usr/bin/chromium %U"});
  scheduler.advance(ChromeSettingsSection::kWatchInterval);
  const auto manifest = config / "chromium/NativeMessagingHosts" /
                        std::string(ChromeNativeHost::kManifestFileName);
  // Compares the whole file with the manifest generated for the same program and ID; the read is
  // capped at 65536 bytes.
  EXPECT_EQ(readFileCapped(manifest, 1 << 16).contents,
            ChromeNativeHost::manifest("/opt/quillmere/quillmere", kExtensionID));
  EXPECT_FALSE(std::filesystem::exists(config / "google-chrome"));

  installChrome();
  scheduler.advance(ChromeSettingsSection::kWatchInterval);
  // Chrome's manifest must equal Chromium's: the content depends on the program and the extension,
  // and only the folder differs by browser.
  EXPECT_EQ(readFileCapped(config / "google-chrome/NativeMessagingHosts" /
                                std::string(ChromeNativeHost::kManifestFileName),
                            1 << 16)
                .contents,
            readFileCapped(manifest, 1 << 16).contents);
}

TEST_F(ChromeSettingsSectionTest, WatchesOnlyWhileShown) {
  auto section = make();
  EXPECT_TRUE(section->isWatching());
  section->hide();
  EXPECT_FALSE(section->isWatching());
  // Hiding cancels the scheduled look instead of leaving one that would wake up and do nothing.
  EXPECT_EQ(scheduler.pendingCount(), 0u);
  installChrome();
  scheduler.advance(10);
  // Chrome is installed by now, but browser() still gives the result of the last look, made before
  // the section was hidden.
  EXPECT_FALSE(section->browser().has_value());
  section->show();  // looks at once when shown again
  EXPECT_TRUE(section->browser().has_value());
}

TEST_F(ChromeSettingsSectionTest, OpenChromeStartsTheBrowsersEntry) {
  installChrome();
  auto section = make();
  findButton(*section, "Open Chrome")->click();
  EXPECT_EQ(workspace.openedApplications(), (std::vector<std::string>{"google-chrome"}));
  EXPECT_TRUE(workspace.openedURLs().empty());
  EXPECT_FALSE(section->setupError().has_value());

  workspace.setOpenFailure("no such program");
  findButton(*section, "Open Chrome")->click();
  // The message uses the entry's full name, "Google Chrome", while the button uses the short
  // "Chrome".
  EXPECT_EQ(section->setupError(), "Could not open Google Chrome.");
  EXPECT_TRUE(showsText(*section, "Could not open Google Chrome."));
}

TEST_F(ChromeSettingsSectionTest, StoreButtonRegistersTheHostFirstThenOpensTheStore) {
  installChrome();
  auto section = make();
  // Keeps the open unfinished, so the checks below see the state between the request and its
  // result; completePending then delivers the failure.
  workspace.holdCompletions(true);
  log.clear();
  findButton(*section, "Open Chrome Web Store")->click();
  EXPECT_EQ(log, (std::vector<std::string>{"installManifest google-chrome"}));
  ASSERT_EQ(workspace.openedURLs().size(), 1u);
  EXPECT_EQ(workspace.openedURLs()[0].url,
            std::string("https://chromewebstore.google.com/detail/") + kExtensionID);
  EXPECT_EQ(workspace.openedURLs()[0].application, "google-chrome");
  // The browser's Exec line gets the link as one argument of its own.
  ApplicationEntry entry = *workspace.application("google-chrome");
  // The %U of the entry's command is replaced by the link, which gives exactly two arguments: the
  // program and the URL.
  EXPECT_EQ(desktopEntryCommand(entry, workspace.openedURLs()[0].url),
            (std::vector<std::string>{"/usr/bin/google-chrome-stable",
                                      workspace.openedURLs()[0].url}));
  // The reason given by the workspace is not shown; the section uses its own fixed text.
  workspace.completePending("failed");
  EXPECT_EQ(section->setupError(), ChromeSettingsSection::kStoreOpenError);
}

// A browser whose starter runs but which never comes up (it ends at once): the watch does not
// see it running, and the open action's failure shows; one that runs by then is fine.
TEST_F(ChromeSettingsSectionTest, ABrowserThatDoesNotComeUpAfterStartingShowsTheFailure) {
  installChrome();
  auto section = make();
  findButton(*section, "Open Chrome Web Store")->click();
  ASSERT_EQ(workspace.openedURLs().size(), 1u);
  EXPECT_FALSE(section->setupError().has_value());
  // The first look after the click does not see the browser yet and reports nothing. The second
  // one still does not, and that ends the wait with the failure.
  scheduler.advance(ChromeSettingsSection::kWatchInterval);
  EXPECT_FALSE(section->setupError().has_value()) << "a browser takes a moment to start";
  scheduler.advance(ChromeSettingsSection::kWatchInterval);
  EXPECT_EQ(section->setupError(), ChromeSettingsSection::kStoreOpenError);
  EXPECT_TRUE(showsText(*section, ChromeSettingsSection::kStoreOpenError));

  // A new press clears the old failure at once, before the outcome of its own open is known.
  findButton(*section, "Open Chrome")->click();
  EXPECT_FALSE(section->setupError().has_value());
  runChrome();
  // Three intervals go past the two looks that raised the failure above, so a wait that was still
  // running would have shown it by now.
  scheduler.advance(3 * ChromeSettingsSection::kWatchInterval);
  EXPECT_FALSE(section->setupError().has_value());
}

// A browser slower to start than the looks allow: the failure goes once a later look sees it
// running.
TEST_F(ChromeSettingsSectionTest, ABrowserSeenRunningLateClearsTheStartFailure) {
  installChrome();
  auto section = make();
  findButton(*section, "Open Chrome Web Store")->click();
  // Exactly the looks a starting browser is given, so the failure is present at the end of this
  // advance; the following look is the late one.
  scheduler.advance(ChromeSettingsSection::kStartLooks * ChromeSettingsSection::kWatchInterval);
  ASSERT_EQ(section->setupError(), ChromeSettingsSection::kStoreOpenError);
  runChrome();
  scheduler.advance(ChromeSettingsSection::kWatchInterval);
  EXPECT_FALSE(section->setupError().has_value());
  EXPECT_FALSE(showsText(*section, ChromeSettingsSection::kStoreOpenError));
}

// A connection that comes up while a start is awaited settles it: the browser closed later is
// no failure to start.
TEST_F(ChromeSettingsSectionTest, AConnectionEndsTheWaitForAStartedBrowser) {
  installChrome();
  runChrome();
  auto section = make();
  findButton(*section, "Open Chrome Web Store")->click();
  section->setConnected(true);
  // Chrome closes after the connection has settled the wait. Had the wait continued, the looks
  // below would find no process and report a failed start.
  processes.remove(4242);
  scheduler.advance(ChromeSettingsSection::kStartLooks * ChromeSettingsSection::kWatchInterval);
  EXPECT_FALSE(section->setupError().has_value());
}

// The real registration, for a program whose path is not UTF-8 (a Latin-1 folder name): the
// section reports it and sends nobody to the store.
TEST_F(ChromeSettingsSectionTest, AProgramPathTheManifestCannotNameIsARegistrationError) {
  installChrome();
  test::TemporaryDirectory config;
  test::ScopedEnvironment extension("QUILLMERE_CHROME_EXTENSION_ID", std::string(kExtensionID));
  // The escape ends at the slash, so the folder name is "caf" followed by the single byte E9. In
  // UTF-8 that byte must be followed by continuation bytes, and a slash is not one, so the path
  // cannot be written as JSON text.
  ChromeSettingsSection::Services services =
      servicesWritingManifest("/opt/caf\xE9/quillmere", config.path());
  ChromeSettingsSection section(kExtensionID, false, false, services);
  showOffscreen(section, QSize(420, 320));
  findButton(section, "Open Chrome Web Store")->click();
  EXPECT_EQ(section.setupError(), ChromeSettingsSection::kRegistrationError);
  EXPECT_TRUE(workspace.openedURLs().empty());
  // Neither the look when the section was shown nor the click may leave a folder or a partial
  // manifest behind.
  EXPECT_TRUE(std::filesystem::is_empty(config.path()));
}

TEST_F(ChromeSettingsSectionTest, StoreErrors) {
  installChrome();
  auto section = make();
  auto* store = findButton(*section, "Open Chrome Web Store");
  // Set after make(), so the first look registered without trouble and the failure comes from the
  // click.
  manifestFailure = "read-only folder";
  store->click();
  EXPECT_EQ(section->setupError(), "Could not register the Quillmere connection for Chrome.");
  // A failed registration stops the action before the store: an extension added then would have no
  // host to talk to.
  EXPECT_TRUE(workspace.openedURLs().empty());

  // Uninstalled between two looks: nothing is registered or opened.
  log.clear();
  // The scheduler is not advanced, so the button from the last look is still there. The click has
  // to check the installation for itself.
  workspace.remove("google-chrome");
  // Looked up again instead of using store, which would dangle if showing the error had replaced
  // the buttons.
  findButton(*section, "Open Chrome Web Store")->click();
  EXPECT_EQ(section->setupError(), "Install Google Chrome, then try again.");
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(workspace.openedURLs().empty());
}

TEST_F(ChromeSettingsSectionTest, AConnectionComingUpClearsTheError) {
  installChrome();
  runChrome();
  auto section = make();
  workspace.setOpenFailure("failed");
  findButton(*section, "Open Chrome Web Store")->click();
  ASSERT_TRUE(section->setupError().has_value());
  section->setConnected(false);  // no change: the error stays
  EXPECT_TRUE(section->setupError().has_value());
  section->setConnected(true);
  EXPECT_FALSE(section->setupError().has_value());
}

// The onboarding form has no open button, its store button is not prominent, and a status row
// shows whether the step is done.
TEST_F(ChromeSettingsSectionTest, OnboardingFormShowsTheStatusRowAndNoOpenButton) {
  installChrome();
  auto section = make(false, true);
  EXPECT_EQ(buttonTitles(*section), (std::vector<QString>{"Open Chrome Web Store"}));
  auto rows = section->findChildren<BrowserSetupStatusRow*>();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0]->status(), BrowserSetupStatusRow::Status::pending);
  EXPECT_TRUE(showsText(*section, ChromeSettingsSection::hint(true, true)));

  // Both are needed for the complete status: the look must see Chrome running, and the model must
  // report the connection.
  runChrome();
  section->setConnected(true);
  scheduler.advance(ChromeSettingsSection::kWatchInterval);
  // Queried again because the earlier pointer is good only while the section keeps that same row;
  // the count also shows that no second row was added.
  rows = section->findChildren<BrowserSetupStatusRow*>();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0]->status(), BrowserSetupStatusRow::Status::complete);
}

TEST_F(ChromeSettingsSectionTest, AnOpenFinishingAfterTheSectionIsGoneChangesNothing) {
  installChrome();
  auto section = make();
  // Without this the open would finish during the click, and no completion would be left to arrive
  // after the section is destroyed.
  workspace.holdCompletions(true);
  findButton(*section, "Open Chrome")->click();
  section.reset();
  workspace.completePending("failed");  // must not touch the destroyed section
  SUCCEED();
}

}  // namespace
}  // namespace qm
