/*
 * Checks the general settings page in two steps. The first tests call static functions of the
 * working hours section with plain values: the hint, the conversion between a minute of the day
 * and a field's time, the weekday labels. The fixture tests then build sections over a started
 * policy model, show them offscreen, work them by clicks or by calls, and read the result back
 * from the model, the fakes and the widgets. The color scheme is shared by the whole process, so
 * the fixture sets it to light before a test starts.
 */
#include <QDir>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QTest>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "policy/app_model_fixture.h"
#include "support/calendars.h"
#include "support/fake_workspace.h"
#include "support/gui/gui_application.h"
#include "support/scoped_environment.h"
#include "support/scoped_time_zone.h"
#include "support/temporary_directory.h"
#include "ui/appearance/appearance.h"
#include "ui/blocking/blocking_control.h"
#include "ui/controls/checkbox_toggle.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/link_button.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/segmented_picker.h"
#include "ui/settings/general_settings_section.h"
#include "ui/settings/launch_at_login_section.h"
#include "ui/settings/usage_profiles_settings.h"
#include "ui/settings/working_hours_settings_section.h"
#include "ui/ui_test.h"

namespace qm {
namespace {

using Section = WorkingHoursSettingsSection;
using Day = ScheduleWeekday;
using test::showOffscreen;

// --- Working hours: the hint, the time fields and the chips --------------------------------------

TEST(WorkingHoursTest, HintByTheFirstRuleThatHolds) {
  struct Case {
    std::set<Day> days;
    int start;
    int end;
    const char* hint;
  };
  const std::set<Day> weekdays = BlockingSchedule::defaultWeekdays();
  // The rows follow the order of precedence. No selected day wins even where the times match (540
  // and 540), matching times come next, and an end before the start counts as overnight: 1320 is
  // 22:00 and 360 is 06:00. The plain hint is what remains.
  const Case cases[] = {
      {{}, 540, 540, "Select at least one day to allow blocking."},
      {{}, 480, 1200, "Select at least one day to allow blocking."},
      {weekdays, 540, 540, "Matching times allow blocking all day on selected days."},
      {{Day::sunday}, 1320, 360, "Overnight hours continue into the next day."},
      {weekdays, 480, 1200, "Applies on selected days in your computer’s local time."},
  };
  for (const Case& c : cases) {
    BlockingSchedule schedule{true, c.start, c.end, c.days};
    EXPECT_EQ(Section::hint(schedule), QString(c.hint)) << c.start << "-" << c.end;
    schedule.isEnabled = false;  // switched off, the hint reads the same
    EXPECT_EQ(Section::hint(schedule), QString(c.hint));
  }
}

TEST(WorkingHoursTest, TimesAreShownOnAFixedWinterDayInTheLocalZone) {
  struct Case {
    const char* zone;
    // The start of the field's day, 2001-01-31 00:00 UTC's local day.
    const char* midnight;
  };
  const Case cases[] = {
      {"Europe/Berlin", "2001-01-31T00:00:00+01:00"},
      // Summer time on that day, while now, in July, it is not.
      {"Australia/Sydney", "2001-01-31T00:00:00+11:00"},
      // West of UTC that instant still falls on 30 January.
      {"America/Los_Angeles", "2001-01-30T00:00:00-08:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    // The calendar carries the zone itself, so the machine's own zone plays no part in these rows.
    Calendar calendar = test::calendarIn("en_US", c.zone);
    EXPECT_EQ(Section::fieldDate(0, calendar), test::dateAt(c.midnight));
    // 510 minutes are 30,600 seconds. Adding them to midnight lands on 08:30 because none of these
    // zones changes its clocks on that day.
    EXPECT_EQ(Section::fieldDate(510, calendar), test::dateAt(c.midnight).addingSeconds(510 * 60));
    EXPECT_EQ(Section::fieldTime(510, calendar), QTime(8, 30));
    EXPECT_EQ(Section::fieldTime(1200, calendar), QTime(20, 0));
    // 1439 is 23 * 60 + 59, the last minute a day has.
    EXPECT_EQ(Section::fieldTime(1439, calendar), QTime(23, 59));
  }
  EXPECT_EQ(Section::storedMinute(QTime(8, 30)), 510);
  EXPECT_EQ(Section::storedMinute(QTime(0, 0)), 0);
  // Seconds are dropped, not rounded: 23:59:30 stays 1439, where rounding up would give 1440, a
  // minute outside the day.
  EXPECT_EQ(Section::storedMinute(QTime(23, 59, 30)), 1439);
}

// The seconds go together with the separator before them. The locale's own separator, the width of
// the hour and the AM/PM marker stay, so h:mm:ss AP becomes h:mm AP.
TEST(WorkingHoursTest, FieldsShowHoursAndMinutesOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"HH:mm:ss", "HH:mm"},
      {"HH:mm", "HH:mm"},
      {"h:mm:ss AP", "h:mm AP"},
      {"H.mm.ss", "H.mm"},
  };
  for (auto [locale, shown] : cases) EXPECT_EQ(Section::fieldFormat(locale), shown) << locale;
}

TEST(WorkingHoursTest, TheFieldsDoNotDependOnTodaysDaylightSavingTime) {
  // Now in summer (UTC+2) and in winter (UTC+1): the fields show the same times, because they
  // never look at today.
  for (const char* zone : {"Europe/Berlin", "Australia/Sydney"}) {
    // The zone has to be in place before Calendar::current() is called, as the calendar is to be
    // the one of that zone.
    test::ScopedTimeZone local(zone);
    Calendar calendar = Calendar::current();
    // 120 and 150 are 02:00 and 02:30, which both zones skip on the day their clocks go forward.
    // Fields laid on such a day could not show them, and the way back to the stored minute would
    // end elsewhere.
    for (int minute : {0, 120, 150, 510, 1439}) {
      // fieldTime gives an optional, and the dereference relies on a value for minutes from 0 to
      // 1439.
      EXPECT_EQ(Section::storedMinute(*Section::fieldTime(minute, calendar)), minute)
          << zone << " " << minute;
    }
  }
}

// The order is fixed while the texts follow the locale: an American calendar still begins with
// Monday, and a German one gives Mo. with its dot.
TEST(WorkingHoursTest, ChipsRunMondayToSundayInAnyLocale) {
  auto us = Section::dayLabels(test::calendarIn("en_US", "UTC"));  // weeks start on Sunday
  std::vector<QString> shortNames, fullNames;
  for (const auto& label : us) {
    shortNames.push_back(label.shortName);
    fullNames.push_back(label.fullName);
  }
  EXPECT_EQ(shortNames, (std::vector<QString>{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}));
  EXPECT_EQ(fullNames.front(), "Monday");
  EXPECT_EQ(fullNames.back(), "Sunday");
  EXPECT_EQ(us.front().day, Day::monday);
  EXPECT_EQ(us.back().day, Day::sunday);
  auto german = Section::dayLabels(test::calendarIn("de_DE", "Europe/Berlin"));
  EXPECT_EQ(german.front().shortName, "Mo.");
  EXPECT_EQ(german.back().fullName, "Sonntag");
}

TEST(WorkingHoursTest, AChipSwitchesItsDayInAndOut) {
  BlockingSchedule schedule;  // Monday to Friday
  // The default schedule has five days, so Sunday makes six, and taking Monday out of that result
  // makes five again.
  auto withSunday = Section::withDay(schedule, Day::sunday, true);
  EXPECT_TRUE(withSunday.weekdays.contains(Day::sunday));
  EXPECT_EQ(withSunday.weekdays.size(), 6u);
  auto withoutMonday = Section::withDay(withSunday, Day::monday, false);
  EXPECT_FALSE(withoutMonday.weekdays.contains(Day::monday));
  EXPECT_EQ(withoutMonday.weekdays.size(), 5u);
  // Switching on a day that is in already, or off one that is out, changes nothing.
  EXPECT_EQ(Section::withDay(schedule, Day::monday, true), schedule);
  EXPECT_EQ(Section::withDay(schedule, Day::sunday, false), schedule);
  // The rest of the schedule stays.
  EXPECT_EQ(withoutMonday.startMinute, schedule.startMinute);
  EXPECT_EQ(withoutMonday.isEnabled, schedule.isEnabled);
}

// --- The page over the central model -------------------------------------------------------------

class GeneralSettingsTest : public app_model_test::PolicyModelTest {
 protected:
  // Qt needs an application object before the first widget is built. The color scheme outlives a
  // test, so a scheme left dark by an earlier one is put back here.
  void SetUp() override {
    test::guiApplication();
    AppearanceState::shared().setColorScheme(ColorScheme::light);
  }

  // The fakes go in by address and stay owned by the fixture, so a page built from these options
  // must not outlive the test. Without a website address the page has no links to the terms and
  // the privacy policy.
  GeneralSettingsOptions options() {
    GeneralSettingsOptions made;
    made.loginItems = &loginItems;
    made.workspace = &workspace;
    made.websiteAddress = std::nullopt;
    return made;
  }

  // The tests compare English day names such as Sat and Saturday, so the locale is fixed for the
  // length of a test instead of being taken from the machine.
  test::ScopedEnvironment locale{"LC_ALL", "en_US.UTF-8"};
  InMemoryLoginItem loginItems;
  test::FakeWorkspace workspace;
};

TEST_F(GeneralSettingsTest, WorkingHoursEditTheModelsSchedule) {
  auto& m = startReady();
  Section section(m);
  showOffscreen(section, QSize(480, 200));
  // Off at first: days, times and hint dimmed and locked, the checkbox itself active.
  EXPECT_FALSE(section.enabledToggle()->isChecked());
  EXPECT_TRUE(section.enabledToggle()->isEnabled());
  EXPECT_FALSE(section.details()->isEnabled());
  // The cast relies on the details carrying an opacity effect. The pointer is read again after the
  // click below, so the section has to change this same effect: Qt deletes the old one when a
  // widget is given a new one.
  auto* effect = static_cast<QGraphicsOpacityEffect*>(section.details()->graphicsEffect());
  EXPECT_DOUBLE_EQ(effect->opacity(), 0.5);
  // An untouched model starts at minutes 480 and 1200, which the fields show as 08:00 and 20:00.
  EXPECT_EQ(section.fromField()->time(), QTime(8, 0));
  EXPECT_EQ(section.toField()->time(), QTime(20, 0));
  EXPECT_EQ(section.fromField()->accessibleName(), "From");

  QTest::mouseClick(section.enabledToggle(), Qt::LeftButton);
  EXPECT_TRUE(m.blockingSchedule().isEnabled);
  EXPECT_TRUE(section.details()->isEnabled());
  EXPECT_DOUBLE_EQ(effect->opacity(), 1.0);

  // Saturday's chip is off; a click puts Saturday into the schedule, a second takes it out.
  WeekdayToggle* saturday = section.chips()[5];
  // The chips run from Monday, so index 5 is Saturday. It is not among the default weekdays and
  // starts unchecked.
  EXPECT_EQ(saturday->text(), "Sat");
  EXPECT_EQ(saturday->accessibleName(), "Saturday");
  EXPECT_FALSE(saturday->isChecked());
  QTest::mouseClick(saturday, Qt::LeftButton);
  EXPECT_TRUE(m.blockingSchedule().weekdays.contains(Day::saturday));
  EXPECT_TRUE(saturday->isChecked());
  QTest::mouseClick(saturday, Qt::LeftButton);
  EXPECT_FALSE(m.blockingSchedule().weekdays.contains(Day::saturday));

  // Setting the time in code makes the field report a change as typing would. 8 * 60 + 30 gives
  // 510 for the start, while the end and the days must come through untouched.
  section.fromField()->setTime(QTime(8, 30));
  EXPECT_EQ(m.blockingSchedule().startMinute, 510);
  EXPECT_EQ(m.blockingSchedule().endMinute, 1200);
  EXPECT_EQ(m.blockingSchedule().weekdays, BlockingSchedule::defaultWeekdays());
  EXPECT_EQ(section.hintLabel()->text(), "Applies on selected days in your computer’s local time.");
  // 06:00 is minute 360, before the start at 510, so the hint turns to the overnight text.
  section.toField()->setTime(QTime(6, 0));
  EXPECT_EQ(m.blockingSchedule().endMinute, 360);
  EXPECT_EQ(section.hintLabel()->text(), "Overnight hours continue into the next day.");

  // A change made elsewhere shows here.
  BlockingSchedule elsewhere;
  // A new schedule is switched off and starts at 08:00. With its days cleared as well, one call on
  // the model has to move the switch, the field, the hint and the chips, though the section itself
  // is not touched.
  elsewhere.weekdays.clear();
  m.setBlockingSchedule(elsewhere);
  EXPECT_FALSE(section.enabledToggle()->isChecked());
  EXPECT_EQ(section.fromField()->time(), QTime(8, 0));
  EXPECT_EQ(section.hintLabel()->text(), "Select at least one day to allow blocking.");
  for (WeekdayToggle* chip : section.chips()) EXPECT_FALSE(chip->isChecked());
}

TEST_F(GeneralSettingsTest, UsageProfilesAddAndRemoveFolders) {
  test::TemporaryDirectory home;
  // HOME points into the temporary directory before the model starts, so that home / ".codex"
  // below is the default folder of the tool and the real home directory is left alone.
  test::ScopedEnvironment homeVariable("HOME", home.path().string());
  std::filesystem::create_directories(home / "profiles" / "codex-work");
  auto& m = startReady();
  UsageProfilesSettings view(m);
  showOffscreen(view, QSize(420, 200));
  EXPECT_TRUE(view.rows().empty());
  EXPECT_EQ(view.provider(), UsageLimitProbeProvider::claude);
  ASSERT_EQ(view.addMenu()->actions().size(), 2);
  EXPECT_EQ(view.addMenu()->actions()[0]->text(), "Codex");
  EXPECT_EQ(view.addMenu()->actions()[1]->text(), "Claude Code");

  // The menu sets the tool and opens a chooser of one folder.
  view.addMenu()->actions()[0]->trigger();
  EXPECT_EQ(view.provider(), UsageLimitProbeProvider::codex);
  ASSERT_TRUE(view.choosingFolder());
  EXPECT_EQ(view.chooser()->fileMode(), QFileDialog::Directory);
  // Cancelling adds no profile but leaves the tool chosen by the menu in place: the folders passed
  // in below become Codex profiles, although the view began with Claude.
  view.chooser()->reject();
  EXPECT_FALSE(view.choosingFolder());
  EXPECT_TRUE(m.usageProfiles().empty());

  // Four choices leave one row. The repeated folder, the default folder and the empty choice are
  // dropped without adding a profile.
  view.folderChosen(home / "profiles" / "codex-work");
  view.folderChosen(home / "profiles" / "codex-work");  // the same folder again
  view.folderChosen(home / ".codex");                    // the tool's default folder
  view.folderChosen(std::nullopt);                       // a cancelled choice
  ASSERT_EQ(view.rows().size(), 1u);
  UsageProfileRow* row = view.rows().front();
  EXPECT_EQ(row->profile().provider, UsageLimitProbeProvider::codex);
  EXPECT_EQ(row->nameLabel()->text(), "codex-work");
  EXPECT_EQ(row->nameLabel()->elideMode(), Qt::ElideMiddle);
  EXPECT_EQ(row->nameLabel()->toolTip(),
            QString::fromStdString((home / "profiles" / "codex-work").string()));
  EXPECT_EQ(row->removeButton()->accessibleName(), "Remove codex-work");
  EXPECT_EQ(row->removeButton()->toolTip(), "Remove profile");

  // After this click the row pointer must not be used again, as its row is taken out of the view.
  QTest::mouseClick(row->removeButton(), Qt::LeftButton);
  // Lets work queued by the click run before the model and the rows are read.
  QCoreApplication::processEvents();
  EXPECT_TRUE(m.usageProfiles().empty());
  EXPECT_TRUE(view.rows().empty());
}

TEST_F(GeneralSettingsTest, AChosenFolderComesFromTheChooser) {
  test::TemporaryDirectory home;
  test::ScopedEnvironment homeVariable("HOME", home.path().string());
  const auto folder = home / ".claude-work";
  std::filesystem::create_directories(folder);
  auto& m = startReady();
  UsageProfilesSettings view(m);
  view.chooseFolder(UsageLimitProbeProvider::claude);
  ASSERT_NE(view.chooser(), nullptr);
  // Keeps the dialog to Qt's own widgets, so that selectFile and accept work without a native
  // chooser. It is set before the selection, as it decides which kind of dialog receives it.
  view.chooser()->setOption(QFileDialog::DontUseNativeDialog, true);
  view.chooser()->selectFile(QString::fromStdString(folder.string()));
  // QFileDialog declares accept() protected while QDialog has it public. The call is virtual, so
  // going through the base still runs QFileDialog's version, which reports the selected folder.
  static_cast<QDialog*>(view.chooser())->accept();  // QFileDialog hides it
  EXPECT_FALSE(view.choosingFolder());
  ASSERT_EQ(m.usageProfiles().size(), 1u);
  EXPECT_EQ(m.usageProfiles().front().directory, folder);
  EXPECT_EQ(m.usageProfiles().front().provider, UsageLimitProbeProvider::claude);
}

TEST_F(GeneralSettingsTest, PrivacyLinksNeedAWebsite) {
  // Without an address the links are not built at all: the accessors return null, not a hidden
  // button.
  GeneralPrivacySettingsSection without(std::nullopt, &workspace);
  EXPECT_EQ(without.termsLink(), nullptr);
  EXPECT_EQ(without.privacyLink(), nullptr);

  // The base may come with or without its closing slash; both forms give exactly one slash before
  // the page's name.
  EXPECT_EQ(GeneralPrivacySettingsSection::termsAddress("https://quillmere.example"),
            "https://quillmere.example/terms/");
  EXPECT_EQ(GeneralPrivacySettingsSection::privacyAddress("https://quillmere.example/"),
            "https://quillmere.example/privacy/");

  // The fake workspace needs an application and a handler for https, so that an opened address can
  // be matched with the program it went to.
  workspace.add({"browser", "/apps/browser.desktop", "Browser", "", "browser %u"});
  workspace.setHandler("https", "browser");
  GeneralPrivacySettingsSection with(QStringLiteral("https://quillmere.example/"), &workspace);
  showOffscreen(with, QSize(420, 120));
  ASSERT_NE(with.termsLink(), nullptr);
  EXPECT_EQ(with.termsLink()->text(), "Terms of Service");
  EXPECT_EQ(with.privacyLink()->text(), "Privacy Policy");
  // Privacy is clicked before terms, so the recorded order also shows that each link opens its own
  // page.
  QTest::mouseClick(with.privacyLink(), Qt::LeftButton);
  QTest::mouseClick(with.termsLink(), Qt::LeftButton);
  ASSERT_EQ(workspace.openedURLs().size(), 2u);
  EXPECT_EQ(workspace.openedURLs()[0].url, "https://quillmere.example/privacy/");
  EXPECT_EQ(workspace.openedURLs()[0].application, "browser");
  EXPECT_EQ(workspace.openedURLs()[1].url, "https://quillmere.example/terms/");
}

TEST_F(GeneralSettingsTest, ThePageHoldsEveryBlockAndStoresTheAppearance) {
  defaults.set("appAppearance", "dark");
  auto& m = startReady();
  // The name ends in the process id, so two runs at the same time on one session bus use different
  // names.
  Appearance appearance(AppAppearance::dark, QDBusConnection::sessionBus(),
                        QStringLiteral("org.quillmere.test.NoPortal.p%1")
                            .arg(QCoreApplication::applicationPid()));
  GeneralSettingsOptions made = options();
  made.appearance = &appearance;
  // Created without a parent and never deleted here: the page becomes its parent, as checked
  // below, and Qt deletes it along with the page.
  auto* mobile = new QWidget;
  made.mobileBlockingControl = mobile;
  GeneralSettingsSection page(m, made);
  // The page is given the height it asks for, so that the controls clicked below have room.
  showOffscreen(page, QSize(500, page.sizeHint().height()));

  EXPECT_EQ(page.appearancePicker()->selectedIndex(), 2);
  std::vector<QString> titles;
  for (QAbstractButton* segment : page.appearancePicker()->segments()) {
    titles.push_back(segment->text());
  }
  EXPECT_EQ(titles, (std::vector<QString>{"System", "Light", "Dark"}));
  ASSERT_NE(page.blockingControls()->secondaryControl(), nullptr);
  EXPECT_EQ(page.blockingControls()->primaryControl()->channel(), BlockingChannel::websites);
  EXPECT_EQ(page.blockingControls()->secondaryControl()->channel(), BlockingChannel::apps);
  EXPECT_EQ(mobile->parentWidget(), &page);
  EXPECT_TRUE(mobile->isVisible());
  EXPECT_NE(page.workingHours(), nullptr);
  EXPECT_NE(page.launchAtLogin(), nullptr);
  EXPECT_NE(page.usageProfiles(), nullptr);
  EXPECT_EQ(page.privacy()->termsLink(), nullptr);

  // Segment 1 is Light. One click has to reach the stored setting, the Appearance object and the
  // shared color scheme, which are read back one after another.
  QTest::mouseClick(page.appearancePicker()->segments()[1], Qt::LeftButton);
  EXPECT_EQ(storedAppAppearance(m.defaults()), AppAppearance::light);
  EXPECT_EQ(m.defaults().value("appAppearance")->stringValue(), "light");
  EXPECT_EQ(appearance.appAppearance(), AppAppearance::light);
  EXPECT_EQ(AppearanceState::shared().colorScheme(), ColorScheme::light);
  // The same change without a click: the picker has to follow a choice that did not start in it.
  page.chooseAppearance(AppAppearance::dark);
  EXPECT_EQ(AppearanceState::shared().colorScheme(), ColorScheme::dark);
  EXPECT_EQ(page.appearancePicker()->selectedIndex(), 2);

  // Launch at login works through the service it was given.
  QTest::mouseClick(page.launchAtLogin()->launchSwitch(), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(loginItems.status(), LoginItemStatus::enabled);
  // Put back for tests outside this fixture, which share the process but not this SetUp.
  AppearanceState::shared().setColorScheme(ColorScheme::light);
}

}  // namespace
}  // namespace qm
