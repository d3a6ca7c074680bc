/*
 * Builds the entry that block screens show for one agent session, and converts entries and whole
 * snapshots to and from JSON. Writing fills ordered objects field by field, so the order of the
 * assignments is the order of the keys. Reading goes through a MemberReader, which carries on
 * after a bad member and remembers the failure in one flag; fromJson therefore has to ask valid()
 * after its last read and before it hands out the object. Snapshots nest the session form in both
 * directions, and one unreadable session makes the whole snapshot unreadable.
 */
#include "policy/browsing_snapshot.h"

#include <utility>

#include "base/percent_encoding.h"

namespace qm {

namespace {

bool isSessionLinkIDCharacter(unsigned char c) { return isUnreservedURLCharacter(c) || c == ':'; }

// The last non-empty piece of `path` split at "/".
std::optional<std::string> lastPathComponent(std::string_view path) {
  // Trailing slashes are skipped first: in "/home/me/app//" the last other character is at 11 and
  // the slash before it at 8, so the three characters from 9 on give "app".
  std::size_t end = path.find_last_not_of('/');
  // An empty path, or one made only of slashes, gives no project at all instead of an empty name.
  if (end == std::string_view::npos) return std::nullopt;
  std::size_t slash = path.rfind('/', end);
  std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  return std::string(path.substr(start, end + 1 - start));
}

// Member reads that tell a missing member from one of the wrong type. A null counts as missing,
// as the encoders of the extensions' side write absent values that way.
class MemberReader {
 public:
  // Anything but an object makes the reader invalid from the start, whatever the later reads
  // return.
  explicit MemberReader(const Json& object) : object_(object), valid_(object.is_object()) {}

  bool valid() const { return valid_; }

  template <class Read>
  auto optional(std::string_view key, Read read) -> decltype(read(std::declval<const Json&>())) {
    const Json* member = jsonMember(object_, key);
    // Returns before valid_ is touched, so absence alone is no error here; required() adds that
    // rule.
    if (member == nullptr || member->is_null()) return std::nullopt;
    auto value = read(*member);
    // The member is there but `read` refused it. The flag is never set back to true, so one bad
    // member spoils the whole object even when later ones are fine.
    if (!value) valid_ = false;
    return value;
  }

  template <class Read>
  auto required(std::string_view key, Read read) {
    using Value = typename decltype(read(std::declval<const Json&>()))::value_type;
    // Going through optional() means that a null fails a required member just as a missing one
    // does.
    auto value = optional(key, read);
    if (!value) valid_ = false;
    // The empty value only lets the caller keep assigning fields; valid_ is already false, so the
    // finished object is dropped.
    return value ? std::move(*value) : Value{};
  }

 private:
  // Held by reference: the JSON value must outlive the reader.
  const Json& object_;
  bool valid_;
};

std::optional<std::string> readString(const Json& json) { return jsonString(json); }
std::optional<double> readNumber(const Json& json) { return jsonNumber(json); }

// An unknown text comes back as absent, which the reader treats like a wrong type because the
// member itself was present.
std::optional<SessionStatus> readStatus(const Json& json) {
  auto text = jsonString(json);
  return text ? sessionStatusFromString(*text) : std::nullopt;
}

std::optional<SessionGroup> readGroup(const Json& json) {
  auto text = jsonString(json);
  return text ? sessionGroupFromString(*text) : std::nullopt;
}

std::optional<std::vector<std::string>> readStrings(const Json& json) {
  if (!json.is_array()) return std::nullopt;
  std::vector<std::string> strings;
  strings.reserve(json.size());
  for (const auto& element : json) {
    auto text = jsonString(element);
    // One element that is not a string rejects the whole list, so a shortened list is never taken
    // for the full one.
    if (!text) return std::nullopt;
    strings.push_back(std::move(*text));
  }
  return strings;
}

std::optional<std::vector<BrowsingSession>> readSessions(const Json& json) {
  if (!json.is_array()) return std::nullopt;
  std::vector<BrowsingSession> sessions;
  sessions.reserve(json.size());
  for (const auto& element : json) {
    auto session = BrowsingSession::fromJson(element);
    if (!session) return std::nullopt;
    sessions.push_back(std::move(*session));
  }
  return sessions;
}

template <class T>
void putOptional(OrderedJson& object, const char* key, const std::optional<T>& value) {
  // Leaves the key out when there is no value; it does not write a null.
  if (value) object[key] = *value;
}

}  // namespace

std::string sessionOpenURL(std::string_view sessionID) {
  // Characters such as "&" and "#" are escaped so that they cannot end the id early: "a:b&c"
  // becomes "a:b%26c".
  return "quillmere://session?id=" + percentEncoded(sessionID, isSessionLinkIDCharacter);
}

// Parameters named like members hide them in the initializers and in the body, so `accountLabel`
// there means the argument, already moved from once the body runs.
BrowsingSession::BrowsingSession(const AgentSession& session, bool opensInDesktop,
                                 std::optional<SessionGroup> group,
                                 std::optional<std::string> accountLabel, bool ignoredForBlocking)
    : id(session.id),
      title(session.title),
      provider(session.provider),
      project(lastPathComponent(session.project)),
      accountLabel(std::move(accountLabel)),
      status(session.status),
      ignoredForBlocking(ignoredForBlocking),
      group(group) {
  // Seconds become milliseconds, the unit of the JSON form: 1.5 s is stored as 1500.
  if (session.lastActivityAt) lastActivityAt = session.lastActivityAt->secondsSince1970() * 1000;
  std::optional<std::string> desktopURL;
  // Asking for the desktop app is not enough: a session without such a link still falls through to
  // our own link below.
  if (opensInDesktop) desktopURL = session.navigation.desktopURL(session.provider);
  if (desktopURL) {
    openURL = std::move(*desktopURL);
    // Matches by prefix, so every provider whose name starts with "Codex" gets that target, and
    // any other one with a desktop link is marked "Claude".
    openTarget = session.provider.starts_with("Codex") ? kOpenTargetCodex : kOpenTargetClaude;
  } else {
    openURL = sessionOpenURL(session.id);
    openTarget = session.navigation.lastKnownTarget == SessionOpenTarget::terminal
                     ? kOpenTargetTerminal
                     : kOpenTargetSession;
  }
}

OrderedJson BrowsingSession::toJson() const {
  OrderedJson json = OrderedJson::object();
  json["id"] = id;
  json["title"] = title;
  json["provider"] = provider;
  putOptional(json, "project", project);
  putOptional(json, "accountLabel", accountLabel);
  if (status) json["status"] = toString(*status);
  // False is left out, and fromJson reads a missing key as false, so the value survives a round
  // trip.
  if (ignoredForBlocking) json["ignoredForBlocking"] = true;
  putOptional(json, "lastActivityAt", lastActivityAt);
  json["openURL"] = openURL;
  json["openTarget"] = openTarget;
  if (group) json["group"] = toString(*group);
  putOptional(json, "iconURL", iconURL);
  return json;
}

std::optional<BrowsingSession> BrowsingSession::fromJson(const Json& json) {
  MemberReader reader(json);
  BrowsingSession session;
  session.id = reader.required("id", readString);
  session.title = reader.required("title", readString);
  session.provider = reader.required("provider", readString);
  session.project = reader.optional("project", readString);
  session.accountLabel = reader.optional("accountLabel", readString);
  session.status = reader.optional("status", readStatus);
  // A value of the wrong type also ends up as false here, but the reader has already noted the
  // failure and the session is rejected below.
  session.ignoredForBlocking =
      reader.optional("ignoredForBlocking", [](const Json& j) { return jsonBool(j); })
          .value_or(false);
  session.lastActivityAt = reader.optional("lastActivityAt", readNumber);
  session.openURL = reader.required("openURL", readString);
  session.openTarget = reader.required("openTarget", readString);
  session.group = reader.optional("group", readGroup);
  session.iconURL = reader.optional("iconURL", readString);
  if (!reader.valid()) return std::nullopt;
  return session;
}

OrderedJson BrowsingSnapshot::toJson() const {
  OrderedJson json = OrderedJson::object();
  json["version"] = version;
  json["expiresAt"] = expiresAt;
  json["websites"] = websites;
  json["reason"] = reason;
  putOptional(json, "sessionID", sessionID);
  putOptional(json, "sessionTitle", sessionTitle);
  // The list is written even when it is empty, because fromJson requires the key.
  OrderedJson list = OrderedJson::array();
  for (const auto& session : sessions) list.push_back(session.toJson());
  json["sessions"] = std::move(list);
  return json;
}

std::optional<BrowsingSnapshot> BrowsingSnapshot::fromJson(const Json& json) {
  MemberReader reader(json);
  BrowsingSnapshot snapshot;
  snapshot.version = reader.required("version", [](const Json& j) { return jsonInteger(j); });
  snapshot.expiresAt = reader.required("expiresAt", readNumber);
  snapshot.websites = reader.required("websites", readStrings);
  snapshot.reason = reader.required("reason", readString);
  snapshot.sessionID = reader.optional("sessionID", readString);
  snapshot.sessionTitle = reader.optional("sessionTitle", readString);
  snapshot.sessions = reader.required("sessions", readSessions);
  // Must stay after the last read, since each read can still clear the flag.
  if (!reader.valid()) return std::nullopt;
  return snapshot;
}

}  // namespace qm
