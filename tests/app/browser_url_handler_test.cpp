#include "app/browser_url_handler.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/single_instance.h"
#include "base/text.h"
#include "platform/bundle_info.h"
#include "platform/logging.h"
#include "platform/manual_scheduler.h"
#include "support/fake_application_shell.h"

namespace qm {
namespace {

struct HandlerWorld {

  BrowserURLHandler handler() {
    return BrowserURLHandler({shell, scheduler, [this] { shell.calls.push_back("check updates"); },
                              [this](SettingsSection section) {
                                shell.calls.push_back(std::string("section ") +
                                                      (section == SettingsSection::websites
                                                           ? "websites"
                                                           : "other"));
                              },
                              [this] { shell.calls.push_back("open settings"); },
                              [this](const std::string& url) {
                                shell.calls.push_back("model " + url);
                              }});
  }

  test::FakeApplicationShell shell;
  ManualScheduler scheduler;
};

TEST(BrowserURLHandlerTest, RoutesEachURLByItsExactText) {
  using Calls = std::vector<std::string>;
  struct Case {
    std::string url;
    ActivationPolicy policy;
    // What happens while the handler runs, then on the main thread's next turn.
    Calls atOnce;
    Calls nextTurn;
    // Said in the log as a link Quillmere does not know, and nothing else done.
    bool unknown = false;
  };
  const Case cases[] = {
      {"quillmere://update", ActivationPolicy::regular, {"activate", "check updates"}, {}},
      {"quillmere://settings/websites",
       ActivationPolicy::accessory,
       {"section websites"},
       {"policy regular", "open settings", "activate"}},
      // Already in the task bar: the policy is left as it is.
      {"quillmere://settings/websites",
       ActivationPolicy::regular,
       {"section websites"},
       {"open settings", "activate"}},
      {"quillmere://session?id=claude:abc",
       ActivationPolicy::accessory,
       {},
       {"model quillmere://session?id=claude:abc"}},
      // A session the model no longer lists is still its to report.
      {"quillmere://session?id=", ActivationPolicy::regular, {}, {"model quillmere://session?id="}},
      // Another section of Settings, near misses and other links are not ours.
      {"quillmere://settings/devices", ActivationPolicy::regular, {}, {}, true},
      {"quillmere://update/", ActivationPolicy::regular, {}, {}, true},
      {"quillmere://UPDATE", ActivationPolicy::regular, {}, {}, true},
      {"Quillmere://update", ActivationPolicy::regular, {}, {}, true},
      {"quillmere://settings/websites?x=1", ActivationPolicy::regular, {}, {}, true},
      {"quillmere://settings/Websites", ActivationPolicy::regular, {}, {}, true},
      {"quillmere://session?name=claude:abc", ActivationPolicy::regular, {}, {}, true},
      {"https://example.com/", ActivationPolicy::regular, {}, {}, true},
      {"", ActivationPolicy::regular, {}, {}, true},
  };
  for (const auto& c : cases) {
    std::vector<LogRecord> logged;
    setLogSink([&logged](const LogRecord& record) { logged.push_back(record); });
    HandlerWorld world;
    world.shell.policy = c.policy;
    BrowserURLHandler handler = world.handler();
    handler.handle(c.url);
    EXPECT_EQ(world.shell.calls, c.atOnce) << c.url;
    world.shell.calls.clear();
    world.scheduler.runPending();
    EXPECT_EQ(world.shell.calls, c.nextTurn) << c.url;
    setLogSink({});

    if (c.unknown) {
      ASSERT_EQ(logged.size(), 1u) << c.url;
      EXPECT_EQ(logged[0].level, LogLevel::error);
      EXPECT_EQ(logged[0].message, "Ignored a link Quillmere does not know: “" + c.url + "”");
    } else {
      EXPECT_TRUE(logged.empty()) << c.url << ": " << logged[0].message;
    }
  }
}

// What the process writes to standard error while the capture lives: the log's lines as the
// journal or a terminal receives them.
class StandardErrorCapture {
 public:
  StandardErrorCapture() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
    std::fflush(stderr);
    if (file_ != nullptr) ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StandardErrorCapture() {
    restore();
    if (file_ != nullptr) std::fclose(file_);
  }
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

  std::string written() {
    restore();
    std::string text;
    if (file_ == nullptr) return text;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

  std::FILE* file_;
  int saved_;
};

// Any local program can hand Quillmere a link, through a second launch too: the unknown one is
// logged as one line that nothing in it can forge or drive a terminal with, of a readable length.
TEST(BrowserURLHandlerTest, AnUnknownLinkMakesOneReadableLogLine) {
  // The longest link a second launch can hand over.
  const std::string longest =
      "quillmere://" + std::string(SingleInstance::kMaxRequestBytes - 1 - 12, 'a');
  struct Case {
    const char* name;
    std::string url;
    std::string shown;
  };
  const Case cases[] = {
      {"Newline",
       "quillmere://x\n[fault] " + BundleInfo::bundleIdentifier() + " App: forged\r\n",
       "quillmere://x\\n[fault] " + BundleInfo::bundleIdentifier() + " App: forged\\r\\n"},
      {"EscapeSequences", "quillmere://\x1b]0;title\x07\x1b[2J\u009b31m",
       "quillmere://\\x1b]0;title\\x07\\x1b[2J\\u009b31m"},
      {"SixtyFourKiB", longest,
       "quillmere://" + std::string(kLoggableTextLength - 1 - 12, 'a') + "… (65535 bytes)"},
  };
  setLogSink({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandlerWorld world;
    StandardErrorCapture capture;
    world.handler().handle(c.url);
    EXPECT_EQ(capture.written(), "[error] " + BundleInfo::bundleIdentifier() +
                                     " App: Ignored a link Quillmere does not know: “" +
                                     c.shown + "”\n");
  }
}

TEST(BrowserURLHandlerTest, DeferredWorkDoesNotNeedTheHandlerAnyMore) {
  HandlerWorld world;
  world.shell.policy = ActivationPolicy::accessory;
  {
    BrowserURLHandler handler = world.handler();
    handler.handle("quillmere://settings/websites");
    handler.handle("quillmere://session?id=codex:1");
  }
  world.scheduler.runPending();
  EXPECT_EQ(world.shell.calls,
            (std::vector<std::string>{"section websites", "policy regular", "open settings",
                                      "activate", "model quillmere://session?id=codex:1"}));
}

}  // namespace
}  // namespace qm
