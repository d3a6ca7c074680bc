/*
 * Finds the one MPRIS player that belongs to a target process, and reads or presses its play/pause
 * control over D-Bus. Reading the controls, reading the position and pressing each begin with a
 * new `findControls()`, which checks the process, resolves bus names to owners and asks each
 * matching owner for its properties. Every request goes through `call()`, which applies the
 * interruption flag and the time budget that starts in the constructor. A missing answer travels
 * up as an absent value.
 */
#include "platform/media_player.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMetaType>

#include <cmath>
#include <set>

namespace qm {

namespace {

const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
const QString kBusInterface = QStringLiteral("org.freedesktop.DBus");
const QString kPlayerPrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString kPlayerPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// Parents are followed this far up; a process tree is never this deep.
constexpr int kMaximumDepth = 64;

// A value as a plain Qt value: variants unwrapped, dictionaries as maps.
QVariant plain(const QVariant& value) {
  // The content may itself be a variant or a dictionary, so it is examined again.
  if (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
    return plain(qvariant_cast<QDBusVariant>(value).variant());
  }
  if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
    const auto argument = qvariant_cast<QDBusArgument>(value);
    // Only dictionaries from string to variant are converted. Other structures stay a
    // QDBusArgument, which the exact type checks of the readers below treat as no value.
    if (argument.currentType() == QDBusArgument::MapType &&
        argument.currentSignature().startsWith(QStringLiteral("a{sv"))) {
      QVariantMap map = qdbus_cast<QVariantMap>(argument);
      for (auto& member : map) member = plain(member);
      return map;
    }
  }
  return value;
}

std::optional<bool> boolean(const QVariantMap& properties, const QString& key) {
  const QVariant value = properties.value(key);
  // A missing key gives an invalid QVariant, which `toBool()` alone would report as false; the
  // type check keeps "not told" apart from "no".
  if (value.metaType() != QMetaType::fromType<bool>()) return std::nullopt;
  return value.toBool();
}

// What the status tells: true while playing, false while paused, absent otherwise (stopped, or
// a player that cannot be controlled).
std::optional<bool> playbackState(const QVariantMap& properties) {
  // An absent CanControl also differs from true, so a player that does not tell it counts as not
  // controllable.
  if (boolean(properties, QStringLiteral("CanControl")) != true) return std::nullopt;
  const QVariant status = properties.value(QStringLiteral("PlaybackStatus"));
  if (status.metaType() != QMetaType::fromType<QString>()) return std::nullopt;
  if (status.toString() == QStringLiteral("Playing")) return true;
  if (status.toString() == QStringLiteral("Paused")) return false;
  return std::nullopt;
}

// Numbers are microseconds, so 90500000 gives 90.5; the text "1:30" gives 90.
std::optional<double> seconds(const QVariant& position) {
  switch (position.metaType().id()) {
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Double:
      return position.toDouble() / 1e6;
    case QMetaType::QString:
      return parsePlaybackTime(position.toString().toStdString());
    default:
      return std::nullopt;
  }
}

std::string text(const QVariantMap& map, const QString& key) {
  const QVariant value = map.value(key);
  return value.metaType() == QMetaType::fromType<QString>() ? value.toString().toStdString()
                                                            : std::string();
}

// Qt keeps connections by name and hands back the existing one when a name is taken. Distinct
// names keep one `Bus` from sharing, and later closing, the connection of another.
QString uniqueConnectionName() {
  static std::atomic<int> next = 0;
  return QStringLiteral("Quillmere.media-playback-%1").arg(++next);
}

}  // namespace

MediaPlayer::Bus::Bus(const QString& address, const ProcessTable& processes, const Clock& clock)
    : name_(uniqueConnectionName()), processes_(processes), clock_(clock) {
  if (address.isEmpty()) {
    QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_);
  } else {
    QDBusConnection::connectToBus(address, name_);
  }
}

MediaPlayer::Bus::~Bus() { QDBusConnection::disconnectFromBus(name_); }

QDBusConnection MediaPlayer::Bus::connection() const { return QDBusConnection(name_); }

// `bus` must not be null. The deadline reads the clock through the member `bus_`, because the
// parameter has been moved from by then; `bus_` must therefore stay declared before `deadline_`.
MediaPlayer::MediaPlayer(MediaPlaybackTarget target, std::shared_ptr<Bus> bus)
    : target_(std::move(target)),
      bus_(std::move(bus)),
      deadline_(bus_->clock().monotonicSeconds() + kPlayerBudget) {}

std::optional<QDBusMessage> MediaPlayer::call(const QDBusMessage& message) {
  if (bus_->isInterrupted()) return std::nullopt;
  const double remaining = deadline_ - bus_->clock().monotonicSeconds();
  if (remaining <= 0) return std::nullopt;
  // The smaller limit wins: with 0.25 s of budget left the call waits 250 ms, not 500. Rounding up
  // keeps a remainder below one millisecond from becoming a timeout of 0.
  const int timeout = static_cast<int>(std::ceil(std::min(kCallTimeout, remaining) * 1000));
  // Block, not BlockWithGui: an event loop inside the call could start the worker's next job.
  QDBusMessage reply = bus_->connection().call(message, QDBus::Block, timeout);
  // Timeouts and a lost connection arrive as error messages, so this test covers them too.
  if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
  return reply;
}

std::optional<QVariant> MediaPlayer::busCall(const QString& method, const QString& argument) {
  QDBusMessage message =
      QDBusMessage::createMethodCall(kBusService, kBusPath, kBusInterface, method);
  // A null string means "no argument", as for ListNames; an empty but non-null string would be
  // sent.
  if (!argument.isNull()) message << argument;
  const auto reply = call(message);
  if (!reply || reply->arguments().isEmpty()) return std::nullopt;
  return reply->arguments().constFirst();
}

bool MediaPlayer::targetRuns() const {
  const auto record = bus_->processes().record(target_.processIdentifier);
  // Process ids are reused, so the start time has to match as well. The comparison is exact: the
  // target's date must equal what `launchDate()` yields for this process.
  return record && record->start && launchDate(*record->start) == target_.launchDate;
}

bool MediaPlayer::belongsToTarget(pid_t pid) const {
  // Begins with the process itself and climbs through its parents, so a player run in a helper
  // process is still found. The depth limit ends the walk even if the parents formed a loop.
  for (int depth = 0; depth < kMaximumDepth && pid > 0; ++depth) {
    if (pid == target_.processIdentifier) return true;
    const auto parent = bus_->processes().parent(pid);
    if (!parent) return false;
    pid = *parent;
  }
  return false;
}

std::vector<QString> MediaPlayer::ownedPlayers() {
  const auto names = busCall(QStringLiteral("ListNames"), {});
  if (!names) return {};
  std::vector<QString> owners;
  std::set<QString> seen;
  for (const QString& name : names->toStringList()) {
    if (!name.startsWith(kPlayerPrefix)) continue;
    // The unique name, so that every later call reaches the connection checked here, and a
    // player under several names counts once.
    const auto owner = busCall(QStringLiteral("GetNameOwner"), name);
    // An owner is marked as seen before its process is checked, so one that fails the check is not
    // asked again under another name.
    if (!owner || !seen.insert(owner->toString()).second) continue;
    const auto pid = busCall(QStringLiteral("GetConnectionUnixProcessID"), owner->toString());
    if (!pid || !pid->canConvert<uint>()) continue;
    if (belongsToTarget(static_cast<pid_t>(pid->toUInt()))) owners.push_back(owner->toString());
  }
  return owners;
}

std::optional<MediaPlayer::Controls> MediaPlayer::findControls() {
  // Needs no bus call, so a target that has ended costs none of the budget.
  if (!targetRuns()) return std::nullopt;
  std::optional<Controls> found;
  for (const QString& owner : ownedPlayers()) {
    QDBusMessage message = QDBusMessage::createMethodCall(owner, kPlayerPath,
                                                          kPropertiesInterface,
                                                          QStringLiteral("GetAll"));
    message << kPlayerInterface;
    const auto reply = call(message);
    if (!reply || reply->arguments().isEmpty()) continue;
    const QVariant properties = plain(reply->arguments().constFirst());
    if (properties.metaType() != QMetaType::fromType<QVariantMap>()) continue;
    const QVariantMap map = properties.toMap();
    const auto state = playbackState(map);
    // Stopped players do not count towards ambiguity: one playing beside one stopped is still a
    // clear answer.
    if (!state) continue;
    if (found) return std::nullopt;
    // The properties are kept with the result so that position and press can use them without
    // another GetAll.
    found = Controls{owner, *state, map};
  }
  return found;
}

std::optional<MediaPlaybackControls> MediaPlayer::controls() {
  const auto found = findControls();
  if (!found) return std::nullopt;
  return MediaPlaybackControls{found->isPlaying};
}

std::optional<MediaPlaybackPosition> MediaPlayer::position() {
  const auto found = findControls();
  if (!found) return std::nullopt;
  // Anything but a map becomes an empty map here, which leaves the item empty and the position
  // absent.
  const QVariantMap metadata = plain(found->properties.value(QStringLiteral("Metadata"))).toMap();
  std::string item = text(metadata, QStringLiteral("xesam:url"));
  if (item.empty()) item = text(metadata, QStringLiteral("xesam:title"));
  const auto offset = seconds(found->properties.value(QStringLiteral("Position")));
  // A text position can yield such values too: "nan:05" parses to NaN and "-1:05" to -55.
  if (item.empty() || !offset || !std::isfinite(*offset) || *offset < 0) return std::nullopt;
  return MediaPlaybackPosition{std::move(item), *offset};
}

bool MediaPlayer::press(bool playing) {
  const auto found = findControls();
  if (!found || found->isPlaying != playing) return false;
  const QString allowed = playing ? QStringLiteral("CanPause") : QStringLiteral("CanPlay");
  if (boolean(found->properties, allowed) != true) return false;
  // The status read afresh right before the press, as close to it as the bus allows.
  QDBusMessage get = QDBusMessage::createMethodCall(found->owner, kPlayerPath,
                                                    kPropertiesInterface, QStringLiteral("Get"));
  get << kPlayerInterface << QStringLiteral("PlaybackStatus");
  const auto status = call(get);
  if (!status || status->arguments().isEmpty()) return false;
  // Only the status is replaced, so `playbackState()` judges the fresh value by the same rules as
  // the lookup did. A player stopped meanwhile gives an absent state, which matches neither value
  // of `playing`, and nothing is pressed.
  QVariantMap fresh = found->properties;
  fresh.insert(QStringLiteral("PlaybackStatus"), plain(status->arguments().constFirst()));
  if (playbackState(fresh) != playing) return false;
  // Pause and Play name the wanted state, unlike PlayPause, so a change in the last moment cannot
  // make this call toggle the player the wrong way. True means that the player replied, not that
  // its status has been seen to change.
  return call(QDBusMessage::createMethodCall(found->owner, kPlayerPath, kPlayerInterface,
                                             playing ? QStringLiteral("Pause")
                                                     : QStringLiteral("Play")))
      .has_value();
}

}  // namespace qm
