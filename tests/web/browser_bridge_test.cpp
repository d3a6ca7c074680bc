/*
 * Checks how the bridge turns a publication into a private policy file, a log line and a delayed
 * message to the Safari extension. Each publish either skips, renews the file under its old
 * revision, or writes new content under a new one; a write while Safari runs also starts a short
 * wait that ends in one message. The fakes record icon lookups and messages, and the manual
 * scheduler moves time by hand, so waits and late answers can be placed exactly. Failed writes
 * must leave file, remembered state and messages as they were. One test uses a real event loop to
 * cover answers from another thread.
 */
#include "web/browser_bridge.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/encoding.h"
#include "base/uuid.h"
#include "platform/manual_scheduler.h"
#include "platform/qt_scheduler.h"
#include "support/qt_application.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"
#include "web/web_files.h"
#include "web/web_fixtures.h"

namespace qm {
namespace {

using namespace web_fixtures;
using test::ScopedEnvironment;
namespace fs = std::filesystem;

class FakeIconSource final : public ProviderIconSource {
 public:
  std::optional<QImage> icon(std::string_view providerKey) const override {
    // Misses are counted too, so a test can tell a remembered miss from a repeated search. The
    // counter is mutable because icon() is const.
    ++lookups;
    auto found = images.find(std::string(providerKey));
    if (found == images.end()) return std::nullopt;
    return found->second;
  }

  std::map<std::string, QImage> images;
  mutable int lookups = 0;
};

QImage filledImage(int width, int height, QColor color) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(color);
  return image;
}

class FakeMessenger final : public SafariExtensionMessenger {
 public:
  struct Message {
    std::string name;
    std::string extension;
    OrderedJson userInfo;
    Completion completion;
  };

  bool isSafariRunning() const override { return safariRunning; }
  void dispatchMessage(std::string_view name, std::string_view extension,
                       const OrderedJson& userInfo, Completion completion) override {
    // The names arrive as views, so they are copied into strings that outlive the call. The
    // completion is stored and not called, which lets a test decide when, and on which thread,
    // Safari answers.
    messages.push_back(
        {std::string(name), std::string(extension), userInfo, std::move(completion)});
  }

  bool safariRunning = true;
  std::vector<Message> messages;
};

// The bridge's log lines, in order.
class LogCapture {
 public:
  LogCapture() {
    // The sink holds a pointer to this object, so the destructor has to replace it before the
    // members go away. The lock covers log lines that come from another thread while a test reads
    // the records.
    setLogSink([this](const LogRecord& record) {
      std::lock_guard lock(mutex_);
      records_.push_back(record);
    });
  }
  ~LogCapture() { setLogSink({}); }

  std::vector<std::string> bridgeLines() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    for (const auto& record : records_) {
      // Lines of other subsystems are passed over. For the bridge's own lines the category and
      // level are checked here, so each test that reads them checks both as well.
      if (record.subsystem != "com.vantlow.Quillmere.Browser") continue;
      EXPECT_EQ(record.category, "publisher");
      EXPECT_EQ(record.level, LogLevel::notice);
      lines.push_back(record.message);
    }
    return lines;
  }

 private:
  std::mutex mutex_;
  std::vector<LogRecord> records_;
};

class BrowserBridgeTest : public ::testing::Test {
 protected:
  fs::path container() const { return home / "group.test"; }
  fs::path policyFile() const { return container() / "browsing-policy.json"; }
  Json policy() const { return parseJsonValue(contentsOf(policyFile())).value_or(Json()); }

  // The order of these members matters. The folder must exist before XDG_DATA_HOME can point into
  // it, and the variables must be set before the bridge is built. Destruction runs backwards, so
  // the bridge goes first, while its scheduler, messenger, icon source and the log sink still
  // exist.
  test::TemporaryDirectory home;
  ScopedEnvironment dataHome{"XDG_DATA_HOME", home.path().string()};
  ScopedEnvironment group{"QUILLMERE_APP_GROUP", "group.test"};
  ScopedEnvironment bundle{"QUILLMERE_BUNDLE_ID", std::nullopt};
  LogCapture logs;
  ManualScheduler scheduler;
  FakeMessenger messenger;
  FakeIconSource icons;
  std::unique_ptr<BrowserBridge> bridge =
      std::make_unique<BrowserBridge>(scheduler, messenger, icons);
};

// ---------------------------------------------------------------------------------------------
// Writing and the skip rule

TEST_F(BrowserBridgeTest, WritesAPrivateFileInAPrivateContainer) {
  messenger.safariRunning = false;
  ASSERT_TRUE(bridge->publish(publication()));
  EXPECT_EQ(modeOf(container()), 0700u);
  EXPECT_EQ(modeOf(policyFile()), 0600u);

  Json written = policy();
  EXPECT_EQ(written["reason"], "needsDecision");
  EXPECT_EQ(written["expiresAt"], kExpiry);
  std::string revision = written["policyRevision"];
  EXPECT_EQ(revision.size(), 36u);
  EXPECT_EQ(Uuid::parse(revision)->text(), revision);  // canonical upper case
  // The payload is an ordered object and the file was read into a plain one, so the payload is
  // dumped and parsed again. Both sides then have the same type and the comparison ignores key
  // order.
  EXPECT_EQ(Json::parse(dumpJson(bridge->latestPayload())), written);
  EXPECT_EQ(logs.bridgeLines(), std::vector<std::string>{"Policy published: needsDecision"});
  // Compact, in the payload's own key order.
  EXPECT_TRUE(contentsOf(policyFile()).starts_with(R"({"version":1,"expiresAt":)"));
}

TEST_F(BrowserBridgeTest, SameContentWaitsForTwoSecondsOfExpiryMovement) {
  ASSERT_TRUE(bridge->publish(publication()));
  const Json first = policy();
  fs::remove(policyFile());  // every later write shows by bringing the file back

  // 1.5 s later nothing happens, and the skipped publication is no new reference ...
  ASSERT_TRUE(bridge->publish(publication("needsDecision", kExpiry + 1500)));
  EXPECT_FALSE(fs::exists(policyFile()));
  ASSERT_TRUE(bridge->publish(publication("needsDecision", kExpiry + 1999)));
  EXPECT_FALSE(fs::exists(policyFile()));
  // The written expiry must remain the reference. Measured from the skipped publication at +1999,
  // the next one at +2000 would have moved by 1 ms and would be skipped too.
  EXPECT_EQ(bridge->lastPublication()->snapshot.expiresAt, kExpiry);

  // ... so 2 s after the written one the file is renewed, under the same revision.
  ASSERT_TRUE(bridge->publish(publication("needsDecision", kExpiry + 2000)));
  Json renewed = policy();
  EXPECT_EQ(renewed["expiresAt"], kExpiry + 2000);
  EXPECT_EQ(renewed["policyRevision"], first["policyRevision"]);
  // With the old expiry put back, comparing the whole object shows that a renewal changes no other
  // key.
  renewed["expiresAt"] = first["expiresAt"];
  EXPECT_EQ(renewed, first);
}

// A renewal writes what a fresh write of the same publication would, and that differs from the
// text written before only in the expiry, also when other parts of the file hold "expiresAt".
TEST_F(BrowserBridgeTest, ARenewalIsTheWrittenTextWithOnlyTheExpiryReplaced) {
  BrowserPolicyPublication first = publication();
  auto& sessions = first.snapshot.sessions.mutableVector();
  sessions.push_back(browsingSession("codex:b", "Codex"));
  // The title holds text that looks like the expiry key, and the connection check below has an
  // expiry of its own equal to the main one. A renewal that replaced the wrong match, or every
  // match, would damage one of them.
  sessions.back().title = R"(Parse "expiresAt":1780000012000 from the file)";
  first.connectionCheck = SafariSetupConnectionCheck{"CHECK", kExpiry - 15000, kExpiry};
  ASSERT_TRUE(bridge->publish(first));
  const std::string written = contentsOf(policyFile());
  const std::string revision = policy()["policyRevision"];

  // Each value is compared with the expiry written just before it. The first moves it by 3000 ms
  // and the second by 3000.5 ms, both past the 2000 ms limit, and the second also needs a fraction
  // in the text. The last lies before the written expiry, which is enough for a write by itself.
  for (double later : {kExpiry + 3000, kExpiry + 6000.5, kExpiry - 1}) {
    BrowserPolicyPublication renewed = first;
    renewed.snapshot.expiresAt = later;
    ASSERT_TRUE(bridge->publish(renewed));
    const std::string text = contentsOf(policyFile());
    EXPECT_EQ(text, dumpJson(browsingPolicyPayload(renewed, {}, revision))) << later;
    std::string expected = written;
    const std::string oldExpiry = dumpJson(OrderedJson(kExpiry));
    // find() returns the first match, and that is the top-level expiry because it is the second
    // key, ahead of the sessions and the connection check. Each pass starts from the first written
    // text, so replacements do not pile up.
    expected.replace(expected.find(oldExpiry), oldExpiry.size(), dumpJson(OrderedJson(later)));
    EXPECT_EQ(text, expected) << later;
    EXPECT_EQ(Json::parse(dumpJson(bridge->latestPayload())), Json::parse(text));
  }
}

TEST_F(BrowserBridgeTest, SameContentWithAnEarlierExpiryIsWritten) {
  ASSERT_TRUE(bridge->publish(publication()));
  const Json first = policy();
  ASSERT_TRUE(bridge->publish(publication("needsDecision", kExpiry - 1)));
  EXPECT_EQ(policy()["expiresAt"], kExpiry - 1);
  EXPECT_EQ(policy()["policyRevision"], first["policyRevision"]);
}

TEST_F(BrowserBridgeTest, AnyContentChangeGetsANewRevisionAtOnce) {
  ASSERT_TRUE(bridge->publish(publication()));
  std::string revision = policy()["policyRevision"];

  // An expiry moved by only 100 ms would be skipped if the content were equal. The write must
  // therefore come from the session's changed lastActivityAt.
  auto changed = publication("needsDecision", kExpiry + 100);
  *changed.snapshot.sessions.mutableVector()[0].lastActivityAt += 1000;
  ASSERT_TRUE(bridge->publish(changed));
  std::string next = policy()["policyRevision"];
  EXPECT_NE(next, revision);
  EXPECT_EQ(Uuid::parse(next)->text(), next);

  auto flagged = changed;
  // The expiry is the same as in the publication before, so this flag alone has to count as
  // changed content.
  flagged.recordFirstBlock = true;
  ASSERT_TRUE(bridge->publish(flagged));
  EXPECT_NE(policy()["policyRevision"], next);
  EXPECT_EQ(policy()["recordFirstBlock"], true);
}

TEST_F(BrowserBridgeTest, ProviderLimitsAreWrittenAsAnAllowButLoggedAsThemselves) {
  auto limited = publication("providerLimits");
  // The file must not show this restriction: "providerLimits" takes its place there. The log and
  // lastReason() keep the reason that was passed in, since the file's "manualAllow" would hide the
  // cause.
  limited.websiteRestriction = "paused";
  ASSERT_TRUE(bridge->publish(limited));
  EXPECT_EQ(policy()["reason"], "manualAllow");
  EXPECT_EQ(policy()["websiteRestriction"], "providerLimits");
  EXPECT_EQ(logs.bridgeLines(), std::vector<std::string>{"Policy published: providerLimits"});
  EXPECT_EQ(bridge->lastReason(), "providerLimits");
}

TEST_F(BrowserBridgeTest, ReasonIsLoggedOnlyWhenItChanges) {
  messenger.safariRunning = false;
  ASSERT_TRUE(bridge->publish(publication("needsDecision")));
  ASSERT_TRUE(bridge->publish(publication("needsDecision", kExpiry + 3000)));
  // This is a write with new content but the old reason, after a plain renewal with the old
  // reason. Four writes in all therefore give two log lines.
  auto other = publication("needsDecision", kExpiry + 3100);
  other.updateAvailable = true;
  ASSERT_TRUE(bridge->publish(other));
  ASSERT_TRUE(bridge->publish(publication("agentsWorking", kExpiry + 3200)));
  EXPECT_EQ(logs.bridgeLines(), (std::vector<std::string>{"Policy published: needsDecision",
                                                          "Policy published: agentsWorking"}));
}

// ---------------------------------------------------------------------------------------------
// Icons

TEST_F(BrowserBridgeTest, IconsAreDrawnAt64PointsOnceForTheBridgesLife) {
  // The source is twice as wide as it is high, so red in both opposite corners of the decoded 64
  // by 64 image shows that the proportions are not kept and no empty border is left.
  icons.images["Codex"] = filledImage(16, 8, Qt::red);
  auto given = publication();
  given.snapshot.sessions = {browsingSession("codex:1", "Codex CLI"),
                             browsingSession("claude:2", "Claude Code")};
  ASSERT_TRUE(bridge->publish(given));

  Json written = policy();
  EXPECT_FALSE(written["sessions"][1].contains("iconURL"));  // no Claude desktop app
  std::string url = written["sessions"][0]["iconURL"];
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(url.starts_with(prefix));
  auto png = base64Decode(url.substr(prefix.size()));
  ASSERT_TRUE(png);
  ASSERT_TRUE(png->starts_with("\x89PNG"));
  QImage decoded = QImage::fromData(QByteArray(png->data(), static_cast<qsizetype>(png->size())));
  EXPECT_EQ(decoded.width(), 64);
  EXPECT_EQ(decoded.height(), 64);
  EXPECT_EQ(decoded.pixelColor(0, 0), QColor(Qt::red));  // stretched over the whole square
  EXPECT_EQ(decoded.pixelColor(63, 63), QColor(Qt::red));

  const int lookups = icons.lookups;
  // One lookup found the Codex image and one found nothing for Claude. Both results are kept, so
  // the image added below causes no third lookup, even though the changed flag forces a new
  // payload to be built.
  EXPECT_EQ(lookups, 2);
  icons.images["Claude"] = filledImage(8, 8, Qt::blue);  // installed later: seen after a restart
  auto changed = given;
  changed.updateAvailable = true;
  ASSERT_TRUE(bridge->publish(changed));
  EXPECT_EQ(icons.lookups, lookups);
  EXPECT_FALSE(policy()["sessions"][1].contains("iconURL"));
}

TEST(ProviderIconTest, AnEmptyImageGivesNoIconAndTheSystemSourceHasNone) {
  EXPECT_EQ(providerIconDataURL(QImage()), std::nullopt);
  EXPECT_EQ(ProviderIconSource::system().icon("Codex"), std::nullopt);
  EXPECT_EQ(ProviderIconSource::system().icon("Claude"), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST_F(BrowserBridgeTest, MissingContainerIsReportedAndChangesNothing) {
  ASSERT_TRUE(bridge->publish(publication()));
  const std::string old = contentsOf(policyFile());
  // This lets the message of the first write go out, so the count taken next is a fixed base. A
  // message that shows up later could come only from the failed publish.
  scheduler.advance(1);
  const std::size_t messages = messenger.messages.size();
  {
    // The bridge was built while the group was still set, so a failure now shows that the
    // container is looked up during publish() and not remembered from construction.
    ScopedEnvironment noGroup("QUILLMERE_APP_GROUP", "");
    auto changed = publication("agentsWorking");
    auto result = bridge->publish(changed);
    EXPECT_EQ(result.failure, BrowserPolicyPublishResult::Failure::noContainer);
    EXPECT_FALSE(result.message.empty());
  }
  EXPECT_EQ(contentsOf(policyFile()), old);
  EXPECT_EQ(bridge->lastReason(), "needsDecision");
  EXPECT_EQ(bridge->lastPublication()->snapshot.reason, "needsDecision");
  EXPECT_FALSE(bridge->hasPendingSafariMessage());
  scheduler.advance(1);
  EXPECT_EQ(messenger.messages.size(), messages);
}

TEST_F(BrowserBridgeTest, ContainerThatCannotBeMadeIsReported) {
  // A plain file at the folder's path stops the folder from being created. As this is the first
  // publish, nothing may be remembered afterwards: no publication, reason, payload, pending
  // message or log line.
  ASSERT_TRUE(writeFileAtomically(container(), "in the way"));
  auto result = bridge->publish(publication());
  EXPECT_EQ(result.failure, BrowserPolicyPublishResult::Failure::directory);
  EXPECT_FALSE(result.message.empty());
  EXPECT_FALSE(bridge->lastPublication());
  EXPECT_FALSE(bridge->lastReason());
  EXPECT_TRUE(bridge->latestPayload().empty());
  EXPECT_FALSE(bridge->hasPendingSafariMessage());
  EXPECT_TRUE(logs.bridgeLines().empty());
}

TEST_F(BrowserBridgeTest, ContainerOpenToOthersIsMadePrivateAndOneOfAnotherUserRefused) {
  fs::create_directories(container());
  // The mode is set explicitly because the one given by create_directories() depends on the
  // process's umask.
  ASSERT_EQ(::chmod(container().c_str(), 0755), 0);
  ASSERT_TRUE(bridge->publish(publication()));
  EXPECT_EQ(modeOf(container()), 0700u);

  // The check of the open folder above has already run for every user. Only the part that changes
  // the owner is skipped without root.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
  fs::remove_all(container());
  fs::create_directories(container());
  // Root could still write into this folder, so the refusal has to come from a check of the owner
  // and not from a failed write.
  ASSERT_EQ(::chown(container().c_str(), 65534, 65534), 0);
  auto result = bridge->publish(publication("agentsWorking"));
  EXPECT_EQ(result.failure, BrowserPolicyPublishResult::Failure::directory);
  EXPECT_EQ(result.message, "The application group folder cannot be created: The folder " +
                                container().string() + " belongs to another user.");
  EXPECT_FALSE(fs::exists(policyFile()));
}

// Takes the thread's power to write past file modes (root has it) for the object's life, so a
// folder without write permission is unwritable for root too.
class WithoutFileAccessOverride {
 public:
  WithoutFileAccessOverride() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    // Capability version 3 spreads the bits over two 32-bit words, and the three cleared here all
    // lie in the first. Only the effective set is reduced; the permitted set keeps them, which is
    // what allows the destructor to raise them again.
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &=
        ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
    // The destructor restores the saved sets only if this call succeeded. After a failed capget or
    // capset there is nothing to undo.
    active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutFileAccessOverride() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

TEST_F(BrowserBridgeTest, UnwritableFolderIsReportedAndTheOldFileStaysWhole) {
  ASSERT_TRUE(bridge->publish(publication()));
  const std::string old = contentsOf(policyFile());
  const Json oldPayload = Json::parse(dumpJson(bridge->latestPayload()));
  scheduler.advance(1);
  // Together with the advance before it, this clears the successful write's message. Whatever the
  // list holds after a failed publish below would have been caused by that failure.
  messenger.messages.clear();

  // Other content, and the same content due for a rewrite (whose payload is reused).
  for (const auto& failing :
       {publication("agentsWorking"), publication("needsDecision", kExpiry + 2500)}) {
    // Read and search rights remain, so the old file can still be found and read, but no new file
    // can be created beside it.
    fs::permissions(container(), fs::perms::owner_read | fs::perms::owner_exec);
    BrowserPolicyPublishResult result;
    {
      WithoutFileAccessOverride restricted;
      fs::path probe = container() / "probe";
      // A trial file shows whether the restriction really holds in this environment. If the file
      // can be created, the failure cannot be staged, so the folder is made writable again and the
      // test is skipped. Leaving the scope also gives the thread its capabilities back.
      if (int fd = ::open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
          fd >= 0) {
        ::close(fd);
        fs::remove(probe);
        fs::permissions(container(), fs::perms::owner_all);
        GTEST_SKIP() << "this process may write into any folder";
      }
      result = bridge->publish(failing);
    }
    // Write permission has to return before the next pass and before the temporary directory is
    // removed.
    fs::permissions(container(), fs::perms::owner_all);

    EXPECT_EQ(result.failure, BrowserPolicyPublishResult::Failure::write);
    EXPECT_NE(result.message.find("browsing-policy.json"), std::string::npos) << result.message;
    EXPECT_EQ(contentsOf(policyFile()), old);
    // Exactly one entry means that the failed write left no temporary file next to the old policy.
    EXPECT_EQ(std::distance(fs::directory_iterator(container()), fs::directory_iterator()), 1);
    EXPECT_EQ(bridge->lastPublication()->snapshot.reason, "needsDecision");
    EXPECT_EQ(bridge->lastPublication()->snapshot.expiresAt, kExpiry);
    EXPECT_EQ(Json::parse(dumpJson(bridge->latestPayload())), oldPayload);
    EXPECT_EQ(logs.bridgeLines(), std::vector<std::string>{"Policy published: needsDecision"});
    scheduler.advance(1);
    EXPECT_TRUE(messenger.messages.empty());
  }

  // The next pass tries again from the start.
  ASSERT_TRUE(bridge->publish(publication("agentsWorking")));
  EXPECT_EQ(policy()["reason"], "agentsWorking");
}

// ---------------------------------------------------------------------------------------------
// Safari messages

TEST_F(BrowserBridgeTest, ABurstOfWritesGivesOneMessageWithTheNewestPayload) {
  for (int i = 0; i < 3; ++i) {
    auto given = publication();
    given.snapshot.websites.push_back("site" + std::to_string(i) + ".example");
    ASSERT_TRUE(bridge->publish(given));
    if (i < 2) scheduler.advance(0.05);
  }
  // The writes happened at 0, 0.05 and 0.10 s, so the clock now stands at 0.14 s and then moves to
  // 0.16 s. The message must leave at 0.15 s, counted from the first write. A wait restarted by
  // each write would end only at 0.25 s.
  scheduler.advance(0.04);  // 0.14 s after the first write
  EXPECT_TRUE(messenger.messages.empty());
  scheduler.advance(0.02);
  ASSERT_EQ(messenger.messages.size(), 1u);
  const auto& message = messenger.messages[0];
  EXPECT_EQ(message.name, "policyChanged");
  EXPECT_EQ(message.extension, "com.vantlow.Quillmere.Extension");
  EXPECT_EQ(message.userInfo.size(), 1u);
  EXPECT_EQ(Json::parse(dumpJson(message.userInfo["snapshot"])), policy());
  EXPECT_EQ(policy()["websites"].back(), "site2.example");
  EXPECT_FALSE(bridge->hasPendingSafariMessage());

  // A write after the message has left asks for another one.
  scheduler.advance(0.05);
  auto later = publication();
  later.updateAvailable = true;
  ASSERT_TRUE(bridge->publish(later));
  scheduler.advance(0.15);
  ASSERT_EQ(messenger.messages.size(), 2u);
  EXPECT_EQ(messenger.messages[1].userInfo["snapshot"]["updateAvailable"], true);
}

TEST_F(BrowserBridgeTest, ARenewalOfTheSameContentIsAlsoAnnounced) {
  ASSERT_TRUE(bridge->publish(publication()));
  scheduler.advance(0.15);
  ASSERT_TRUE(bridge->publish(publication("needsDecision", kExpiry + 1000)));  // skipped
  scheduler.advance(0.15);
  EXPECT_EQ(messenger.messages.size(), 1u);
  // The distance counts from the written expiry, which is 2500 ms back, not from the skipped one
  // 1500 ms back. The file is therefore renewed, and that write starts a new wait.
  ASSERT_TRUE(bridge->publish(publication("needsDecision", kExpiry + 2500)));
  scheduler.advance(0.15);
  ASSERT_EQ(messenger.messages.size(), 2u);
  EXPECT_EQ(messenger.messages[1].userInfo["snapshot"]["expiresAt"], kExpiry + 2500);
}

TEST_F(BrowserBridgeTest, NoMessageWhileSafariIsNotRunning) {
  messenger.safariRunning = false;
  ASSERT_TRUE(bridge->publish(publication()));
  EXPECT_FALSE(bridge->hasPendingSafariMessage());
  EXPECT_EQ(scheduler.pendingCount(), 0u);

  // Safari quits during the wait: nothing is sent, and the next write checks again.
  messenger.safariRunning = true;
  auto second = publication("agentsWorking");
  ASSERT_TRUE(bridge->publish(second));
  // Safari is asked twice: at the write, which starts the wait, and again when the wait ends. The
  // pending mark must be cleared even if nothing is sent, or the next write would not start a new
  // wait.
  EXPECT_TRUE(bridge->hasPendingSafariMessage());
  messenger.safariRunning = false;
  scheduler.advance(0.15);
  EXPECT_TRUE(messenger.messages.empty());
  EXPECT_FALSE(bridge->hasPendingSafariMessage());
  messenger.safariRunning = true;
  ASSERT_TRUE(bridge->publish(publication("noAgentWorking")));
  scheduler.advance(0.15);
  EXPECT_EQ(messenger.messages.size(), 1u);
}

TEST_F(BrowserBridgeTest, OutcomesAreRecordedOnTheMainThreadAndLoggedOnlyOnChange) {
  auto sendOne = [&](std::optional<SafariMessageError> error) {
    auto given = publication();
    // The number of messages so far makes the site name different on each call. The content
    // therefore changes, and a write and a message follow.
    given.snapshot.websites.push_back(std::to_string(messenger.messages.size()) + ".example");
    ASSERT_TRUE(bridge->publish(given));
    scheduler.advance(0.15);
    ASSERT_FALSE(messenger.messages.empty());
    messenger.messages.back().completion(std::move(error));
  };
  sendOne(std::nullopt);
  EXPECT_EQ(bridge->lastDeliveryResult(), std::nullopt);  // handed over, not yet recorded
  // The completion only queues the result on the scheduler, so the recorded value changes once the
  // queued work runs, not inside the call.
  scheduler.runPending();
  EXPECT_EQ(bridge->lastDeliveryResult(), "accepted");
  sendOne(std::nullopt);
  sendOne(SafariMessageError{"SFErrorDomain", 1});
  sendOne(std::nullopt);
  scheduler.runPending();
  EXPECT_EQ(bridge->lastDeliveryResult(), "accepted");

  // Four outcomes were reported: accepted, accepted, an error, accepted. The second repeats the
  // first and gives no line, so three remain. Policy lines are filtered out because they share the
  // same log.
  std::vector<std::string> dispatches;
  for (const auto& line : logs.bridgeLines()) {
    if (line.starts_with("Safari dispatch: ")) dispatches.push_back(line);
  }
  EXPECT_EQ(dispatches, (std::vector<std::string>{"Safari dispatch: accepted",
                                                  "Safari dispatch: SFErrorDomain:1",
                                                  "Safari dispatch: accepted"}));
}

TEST_F(BrowserBridgeTest, APendingMessageDoesNothingOnceTheBridgeIsGone) {
  ASSERT_TRUE(bridge->publish(publication()));
  scheduler.advance(0.15);
  ASSERT_EQ(messenger.messages.size(), 1u);
  ASSERT_TRUE(bridge->publish(publication("agentsWorking")));
  ASSERT_TRUE(bridge->hasPendingSafariMessage());

  // At this point one message is still waiting and an earlier one has not been answered. Neither
  // the timer nor the late completion may touch the destroyed bridge.
  bridge.reset();
  scheduler.advance(1);
  EXPECT_EQ(messenger.messages.size(), 1u);
  messenger.messages[0].completion(std::nullopt);  // a late answer is dropped
  scheduler.advance(1);
  EXPECT_EQ(scheduler.pendingCount(), 0u);
  for (const auto& line : logs.bridgeLines()) EXPECT_FALSE(line.starts_with("Safari dispatch"));
}

TEST(BrowserBridgeThreadTest, ACompletionOnAnotherThreadIsRecordedOnTheMainThread) {
  // The Qt application has to exist before an event loop can run, and the Qt scheduler needs that
  // loop to deliver the waiting message.
  test::qtApplication();
  test::TemporaryDirectory home;
  ScopedEnvironment dataHome("XDG_DATA_HOME", home.path().string());
  ScopedEnvironment group("QUILLMERE_APP_GROUP", "group.test");
  QtScheduler scheduler;
  FakeMessenger messenger;
  FakeIconSource icons;
  BrowserBridge bridge(scheduler, messenger, icons);
  ASSERT_TRUE(bridge.publish(publication()));
  ASSERT_TRUE(test::runEventLoopUntil([&] { return !messenger.messages.empty(); }));

  std::thread platform(messenger.messages[0].completion, SafariMessageError{"SFErrorDomain", 2});
  platform.join();
  // The thread has finished, but the main event loop has not run since, so the result must still
  // be unrecorded. A value here would mean that the other thread had written it directly.
  EXPECT_EQ(bridge.lastDeliveryResult(), std::nullopt);
  EXPECT_TRUE(test::runEventLoopUntil([&] { return bridge.lastDeliveryResult().has_value(); }));
  EXPECT_EQ(bridge.lastDeliveryResult(), "SFErrorDomain:2");
}

TEST(SystemSafariMessengerTest, SafariNeverRunsSoNothingIsScheduledOrSent) {
  auto& system = SafariExtensionMessenger::system();
  EXPECT_FALSE(system.isSafariRunning());

  test::TemporaryDirectory home;
  ScopedEnvironment dataHome("XDG_DATA_HOME", home.path().string());
  ScopedEnvironment group("QUILLMERE_APP_GROUP", "group.test");
  ManualScheduler scheduler;
  // No messenger or icon source is passed, so the bridge runs on its defaults.
  BrowserBridge bridge(scheduler);
  ASSERT_TRUE(bridge.publish(publication()));
  EXPECT_FALSE(bridge.hasPendingSafariMessage());
  EXPECT_EQ(scheduler.pendingCount(), 0u);

  // Asked anyway, it refuses: there is no extension to reach.
  std::optional<SafariMessageError> refused;
  // The result is checked straight after the call with no scheduler in between, so the refusal has
  // to arrive before dispatchMessage() returns. That is also why the lambda may capture a local
  // variable by reference.
  system.dispatchMessage("policyChanged", "com.vantlow.Quillmere.Extension", OrderedJson::object(),
                         [&](std::optional<SafariMessageError> error) { refused = error; });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->domain, "SFErrorDomain");
  EXPECT_EQ(refused->code, 1);
}

}  // namespace
}  // namespace qm
