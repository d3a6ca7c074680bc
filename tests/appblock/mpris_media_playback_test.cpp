// The media pauser with its MPRIS players against a small player (mpris_player.py) on the test
// session bus, run as a child process so that its process id is known.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "appblock/blocked_media_playback.h"
#include "platform/media_player.h"
#include "platform/process_table.h"
#include "support/child_process.h"
#include "support/qt_application.h"

#ifndef QM_PYTHON3
#define QM_PYTHON3 "/usr/bin/python3"
#endif

namespace qm {
namespace {

const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");

std::optional<std::string> unavailable() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    return "no session bus (scripts/test runs the tests inside dbus-run-session)";
  }
  test::ChildProcess check({QM_PYTHON3, "-c", "import dbus, gi.repository.GLib"});
  const int status = check.wait();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "python3-dbus or python3-gi is not installed (scripts/setup installs them)";
  }
  return std::nullopt;
}

class MprisMediaPlaybackTest : public ::testing::Test {
 protected:
  // Starts the player, directly or behind a shell, and waits until it owns its name.
  void start(bool behindShell = false, bool twice = false) {
    test::qtApplication();
    if (auto reason = unavailable()) GTEST_SKIP() << *reason;
    std::vector<std::string> command = {QM_PYTHON3, QM_MPRIS_PLAYER};
    if (twice) command.push_back("--twice");
    if (behindShell) {
      // The shell stays the parent: the player is its child, not its replacement.
      command = {"/bin/sh", "-c", "\"$0\" \"$1\" & wait", QM_PYTHON3, QM_MPRIS_PLAYER};
    }
    process_ = std::make_unique<test::ChildProcess>(command);
    const auto start = ProcessTable::system().startTime(process_->pid());
    ASSERT_TRUE(start);
    target_ = {process_->pid(), "org.example.Player", launchDate(*start)};
    const bool up = test::runEventLoopUntil([&] { return !playerNames().isEmpty(); }, 20);
    ASSERT_TRUE(up) << "the test player did not take its name";
    if (twice) {
      ASSERT_TRUE(test::runEventLoopUntil([&] { return playerNames().size() == 2; }, 20));
    }
    playback_ = BlockedMediaPlayback::withMprisPlayers();
  }

  void TearDown() override {
    playback_.reset();
    if (process_) {
      ::kill(process_->pid(), SIGCONT);
      process_->kill();
    }
  }

  // The names of the test player's connections, found through their processes.
  QStringList playerNames() {
    QStringList found;
    auto* bus = QDBusConnection::sessionBus().interface();
    for (const QString& name : bus->registeredServiceNames().value()) {
      if (!name.startsWith(QStringLiteral("org.mpris.MediaPlayer2.quillmere_test."))) continue;
      const uint pid = bus->servicePid(name).value();
      const auto parent = ProcessTable::system().parent(static_cast<pid_t>(pid));
      if (static_cast<pid_t>(pid) == process_->pid() || parent == process_->pid()) {
        found.push_back(name);
      }
    }
    return found;
  }

  // Calls the first player, or the one named.
  QDBusMessage call(const QString& method, const QVariantList& arguments = {},
                    const QString& interface = kPlayerInterface, QString name = {}) {
    if (name.isEmpty()) name = playerNames().value(0);
    QDBusMessage message = QDBusMessage::createMethodCall(name, kPath, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 5000);
  }

  QString status() {
    const QDBusMessage reply = call(QStringLiteral("Get"),
                                    {kPlayerInterface, QStringLiteral("PlaybackStatus")},
                                    QStringLiteral("org.freedesktop.DBus.Properties"));
    if (reply.type() != QDBusMessage::ReplyMessage) return QStringLiteral("(no answer)");
    return qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant().toString();
  }

  // Every player of the process starts playing.
  void play() {
    for (const QString& name : playerNames()) {
      call(QStringLiteral("Play"), {}, kPlayerInterface, name);
    }
    ASSERT_EQ(status(), QStringLiteral("Playing"));
  }

  // Hands the pauser this set and waits until its worker has carried it out.
  void block(const std::set<MediaPlaybackTarget>& targets) {
    playback_->update(targets);
    ASSERT_TRUE(playback_->finish());
  }

  std::unique_ptr<test::ChildProcess> process_;
  MediaPlaybackTarget target_;
  std::unique_ptr<BlockedMediaPlayback> playback_;
};

TEST_F(MprisMediaPlaybackTest, PausesOnBlockAndResumesOnRelease) {
  start();
  play();

  block({target_});
  EXPECT_EQ(status(), QStringLiteral("Paused"));
  ASSERT_EQ(playback_->state().paused.count(target_), 1u);
  EXPECT_EQ(playback_->state().paused.at(target_).item, "file:///music/first.ogg");

  block({});
  EXPECT_EQ(status(), QStringLiteral("Playing"));
}

TEST_F(MprisMediaPlaybackTest, APlayerOfADescendantProcessBelongsToTheTarget) {
  start(/*behindShell=*/true);
  play();

  block({target_});
  EXPECT_EQ(status(), QStringLiteral("Paused"));
}

TEST_F(MprisMediaPlaybackTest, AnotherTrackWhileBlockedIsNotResumed) {
  start();
  play();
  block({target_});
  ASSERT_EQ(status(), QStringLiteral("Paused"));

  call(QStringLiteral("Next"));
  block({});
  EXPECT_EQ(status(), QStringLiteral("Paused"));
}

TEST_F(MprisMediaPlaybackTest, TwoPlayersInOneApplicationAreLeftAlone) {
  start(/*behindShell=*/false, /*twice=*/true);
  play();

  // Which of them the shield is about cannot be told, so neither is pressed.
  MediaPlayer player(target_, std::make_shared<MediaPlayer::Bus>());
  EXPECT_FALSE(player.controls());
  block({target_});
  EXPECT_EQ(status(), QStringLiteral("Playing"));
}

TEST_F(MprisMediaPlaybackTest, FinishReturnsWhenThePlayerStopsAnswering) {
  start();
  play();
  block({target_});
  ASSERT_EQ(status(), QStringLiteral("Paused"));

  ASSERT_EQ(::kill(process_->pid(), SIGSTOP), 0);
  playback_->update({});
  // The player's calls time out, so the resume gives up well within the bound.
  EXPECT_TRUE(playback_->finish());
  EXPECT_TRUE(playback_->state().paused.empty());

  // Nothing was pressed: the player, answering again, is still paused.
  ASSERT_EQ(::kill(process_->pid(), SIGCONT), 0);
  EXPECT_EQ(status(), QStringLiteral("Paused"));
}

}  // namespace
}  // namespace qm
