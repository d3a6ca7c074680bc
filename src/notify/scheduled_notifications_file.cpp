/*
 * Turns waiting notification requests into JSON text and back; opening and writing the file is
 * left to the caller. Writing builds one object for each request that has an instant. Reading
 * parses the text, passes each element of the list through one strict check and keeps the
 * survivors in order. The member names and types must match on both sides: an entry lacking any of
 * the seven is dropped, so a newly required member would discard entries stored before it.
 */
#include "notify/scheduled_notifications_file.h"

#include <cmath>
#include <set>

#include "base/json.h"

namespace qm {

namespace {

std::optional<NotificationRequest> readEntry(const Json& entry) {
  auto identifier = jsonString(entry, "identifier");
  auto title = jsonString(entry, "title");
  auto subtitle = jsonString(entry, "subtitle");
  auto body = jsonString(entry, "body");
  auto sound = jsonBool(entry, "sound");
  const Json* userInfo = jsonObject(entry, "userInfo");
  auto seconds = jsonNumber(entry, "fireAt");
  if (!identifier || !title || !subtitle || !body || !sound || !userInfo || !seconds) {
    return std::nullopt;
  }
  // The finiteness test must stay: NaN compares false with both bounds and would pass them. The
  // bounds themselves are accepted.
  if (!std::isfinite(*seconds) || *seconds < Date::distantPast().secondsSince1970() ||
      *seconds > Date::distantFuture().secondsSince1970()) {
    return std::nullopt;
  }
  return NotificationRequest{.identifier = *identifier,
                             .title = *title,
                             .subtitle = *subtitle,
                             .body = *body,
                             .sound = *sound,
                             .userInfo = *userInfo,
                             .fireAt = Date::fromSecondsSince1970(*seconds)};
}

}  // namespace

std::string scheduledNotificationsText(const std::vector<NotificationRequest>& requests) {
  // Key order carries no meaning here, so the user info goes in as it is.
  Json list = Json::array();
  for (const auto& request : requests) {
    if (!request.fireAt) continue;
    list.push_back(Json{{"identifier", request.identifier},
                        {"title", request.title},
                        {"subtitle", request.subtitle},
                        {"body", request.body},
                        {"sound", request.sound},
                        {"userInfo", request.userInfo},
                        {"fireAt", request.fireAt->secondsSince1970()}});
  }
  return dumpJson(Json{{"requests", std::move(list)}});
}

std::vector<NotificationRequest> readScheduledNotifications(std::string_view text) {
  std::vector<NotificationRequest> requests;
  auto document = parseJson(text);
  if (!document) return requests;
  const Json* list = jsonArray(*document.value, "requests");
  if (!list) return requests;
  std::set<std::string> identifiers;
  for (const auto& entry : *list) {
    auto request = readEntry(entry);
    // Validity is tested first, so a damaged entry does not claim its identifier: of a damaged A,
    // a valid A and another valid A, the second is kept and the third dropped.
    if (request && identifiers.insert(request->identifier).second) {
      requests.push_back(std::move(*request));
    }
  }
  return requests;
}

}  // namespace qm
