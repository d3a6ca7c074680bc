/*
 * Turns an overview into the JSON sent to devices and translates session statuses into the
 * overview's own. toJson works from the inside out: windows go into usages, usages into the list
 * of limits, and the counts are added last. Failure climbs the same path, so a single window with
 * a percentage that is not finite leaves the whole overview without JSON. Statuses are converted
 * through their texts, which ties the two enums by spelling and not by the order of their cases.
 */
#include "policy/companion_overview.h"

#include <cmath>

#include "base/crypto.h"
#include "base/encoding.h"

namespace qm {

namespace {

constexpr std::size_t kHashedIdentifierBytes = 16;

void setDate(Json& object, const char* key, const std::optional<Date>& date) {
  // Counts from 2001, not from 1970 as the browsing snapshot does: 978307201 s since 1970 is
  // written as 1.
  if (date) object[key] = date->secondsSinceReferenceDate();
}

Json sessionJson(const CompanionOverview::Session& session) {
  Json json = Json::object();
  json["id"] = session.id;
  json["title"] = session.title;
  json["provider"] = session.provider;
  json["group"] = toString(session.group);
  json["status"] = toString(session.status);
  setDate(json, "lastActivityAt", session.lastActivityAt);
  return json;
}

std::optional<Json> windowJson(const CompanionOverview::Usage::Window& window) {
  // NaN and both infinities stop here, before anything is built.
  if (!std::isfinite(window.usedPercent)) return std::nullopt;
  Json json = Json::object();
  json["id"] = window.id;
  if (window.durationMinutes) json["durationMinutes"] = *window.durationMinutes;
  json["usedPercent"] = window.usedPercent;
  setDate(json, "resetsAt", window.resetsAt);
  return json;
}

std::optional<Json> usageJson(const CompanionOverview::Usage& usage) {
  Json windows = Json::array();
  for (const auto& window : usage.windows) {
    std::optional<Json> json = windowJson(window);
    // Gives up on the whole account; skipping the window would present incomplete limits as
    // complete.
    if (!json) return std::nullopt;
    windows.push_back(std::move(*json));
  }
  Json json = Json::object();
  json["id"] = usage.id;
  json["provider"] = usage.provider;
  if (usage.account) json["account"] = *usage.account;
  if (usage.accountDetail) json["accountDetail"] = *usage.accountDetail;
  json["windows"] = std::move(windows);
  json["sampledAt"] = usage.sampledAt.secondsSinceReferenceDate();
  setDate(json, "exhaustedUntil", usage.exhaustedUntil);
  json["isCached"] = usage.isCached;
  json["unavailable"] = usage.unavailable;
  return json;
}

}  // namespace

std::string CompanionOverview::hashedIdentifier(std::string_view text) {
  // The cut is made on the raw digest. Cutting the Base64 text to 16 characters instead would keep
  // only 12 bytes of it.
  return base64Encode(sha256(text).substr(0, kHashedIdentifierBytes));
}

std::optional<Json> CompanionOverview::toJson() const {
  Json sessionList = Json::array();
  for (const auto& session : sessions) sessionList.push_back(sessionJson(session));
  Json limitList = Json::array();
  for (const auto& usage : limits) {
    std::optional<Json> json = usageJson(usage);
    if (!json) return std::nullopt;
    limitList.push_back(std::move(*json));
  }
  Json json = Json::object();
  json["sessions"] = std::move(sessionList);
  json["limits"] = std::move(limitList);
  json["needsInput"] = needsInput;
  json["working"] = working;
  json["idle"] = idle;
  json["monitoring"] = monitoring;
  // An empty list is still written as an empty array; only an absent one drops the key, so a
  // reader can tell the two apart.
  if (pendingUsageProviders) json["pendingUsageProviders"] = *pendingUsageProviders;
  return json;
}

std::string_view toString(CompanionOverview::Status status) {
  using Status = CompanionOverview::Status;
  switch (status) {
    case Status::working: return "working";
    case Status::needsAttention: return "needsAttention";
    case Status::completed: return "completed";
    case Status::idle: return "idle";
    case Status::unknown: return "unknown";
  }
  return "unknown";
}

std::optional<CompanionOverview::Status> companionOverviewStatusFromString(std::string_view text) {
  using Status = CompanionOverview::Status;
  // Each status must be listed here as well as in toString, or its text would not be recognized.
  for (auto status :
       {Status::working, Status::needsAttention, Status::completed, Status::idle, Status::unknown}) {
    if (toString(status) == text) return status;
  }
  return std::nullopt;
}

CompanionOverview::Status companionOverviewStatus(SessionStatus status) {
  // The session status's text is looked up among the overview's texts, so renaming a status on one
  // side only would turn it into unknown without an error.
  return companionOverviewStatusFromString(toString(status))
      .value_or(CompanionOverview::Status::unknown);
}

}  // namespace qm
