/*
 * Translates between raw user defaults and the model's typed settings, in both directions, and
 * keeps no state of its own. Readers take the defaults as const and replace what they cannot use;
 * savers write under the same keys, so a key's two sides must change together. The schedule is put
 * together from four keys, each falling back separately, while a list is judged whole: one element
 * of the wrong type discards the rest.
 */
#include "policy/app_model_settings.h"

#include <optional>

#include "base/json.h"

namespace qm {

namespace {

constexpr int kMinutesPerDay = 1440;

int minuteOfDay(const UserDefaults& defaults, std::string_view key, int fallback) {
  auto value = defaults.intValue(key);
  // Checked before the narrowing cast, so a huge stored number cannot wrap into a plausible
  // minute. 1439 passes; 1440 gives the fallback.
  if (!value || *value < 0 || *value >= kMinutesPerDay) return fallback;
  return static_cast<int>(*value);
}

std::set<ScheduleWeekday> weekdays(const UserDefaults& defaults) {
  auto stored = defaults.value(AppModelSettings::kWorkingHoursWeekdaysKey);
  const DefaultsArray* items = stored ? stored->arrayItems() : nullptr;
  if (items == nullptr) return BlockingSchedule::defaultWeekdays();
  std::set<ScheduleWeekday> days;
  for (const auto& item : *items) {
    auto number = item.intValue();
    if (!number) return BlockingSchedule::defaultWeekdays();
    // [2, 9, 2] gives one day: 9 is skipped and the repeat merges. [2, "x"] never gets this far
    // with "x" and gives the default days.
    if (auto day = scheduleWeekdayFromRawValue(*number)) days.insert(*day);
  }
  // An empty array stays an empty set, so a schedule saved without days does not come back with
  // the default ones.
  return days;
}

}  // namespace

std::int64_t AppModelSettings::setupIntroductionVersion(const UserDefaults& defaults) {
  return defaults.intValue(kSetupIntroductionVersionKey).value_or(0);
}

std::string_view AppModelSettings::switchKey(BlockingChannel channel) {
  return channel == BlockingChannel::apps ? kAutomaticAppBlockingKey
                                          : kAutomaticWebsiteBlockingKey;
}

// The channel's text becomes part of the stored key, so changing that text would leave pauses
// already stored unread.
std::string AppModelSettings::pauseKey(BlockingChannel channel) {
  return std::string(kBlockingPauseKeyPrefix) + std::string(toString(channel));
}

std::set<BlockingChannel> AppModelSettings::enabledChannels(const UserDefaults& defaults) {
  std::set<BlockingChannel> channels;
  for (BlockingChannel channel : allBlockingChannels()) {
    bool fallback = channel == BlockingChannel::websites;
    if (defaults.boolValue(switchKey(channel)).value_or(fallback)) channels.insert(channel);
  }
  return channels;
}

BlockingSchedule AppModelSettings::schedule(const UserDefaults& defaults) {
  BlockingSchedule schedule;
  schedule.isEnabled = defaults.boolValue(kWorkingHoursEnabledKey).value_or(false);
  // Start and end are not compared: 1320 and 360 come back as they are.
  schedule.startMinute = minuteOfDay(defaults, kWorkingHoursStartMinuteKey, 480);
  schedule.endMinute = minuteOfDay(defaults, kWorkingHoursEndMinuteKey, 1200);
  schedule.weekdays = weekdays(defaults);
  return schedule;
}

// Minutes are written unchecked; an end of 1440 would be read back as 1200.
void AppModelSettings::saveSchedule(const BlockingSchedule& schedule, UserDefaults& defaults) {
  defaults.set(kWorkingHoursEnabledKey, schedule.isEnabled);
  defaults.set(kWorkingHoursStartMinuteKey, schedule.startMinute);
  defaults.set(kWorkingHoursEndMinuteKey, schedule.endMinute);
  // Sorting the raw numbers makes the written order independent of how the enum orders its days.
  std::set<int> numbers;
  for (ScheduleWeekday day : schedule.weekdays) numbers.insert(scheduleWeekdayRawValue(day));
  DefaultsArray array;
  for (int number : numbers) array.emplace_back(number);
  defaults.set(kWorkingHoursWeekdaysKey, std::move(array));
}

std::set<std::string> AppModelSettings::ignoredWorkingSessionIDs(const UserDefaults& defaults) {
  auto stored = defaults.value(kIgnoredWorkingSessionIDsKey);
  const DefaultsArray* items = stored ? stored->arrayItems() : nullptr;
  if (items == nullptr) return {};
  std::set<std::string> ids;
  for (const auto& item : *items) {
    auto id = item.stringValue();
    // Ids already gathered are dropped too, so no partial list is returned.
    if (!id) return {};
    ids.insert(std::move(*id));
  }
  return ids;
}

void AppModelSettings::saveIgnoredWorkingSessionIDs(const std::set<std::string>& ids,
                                                    UserDefaults& defaults) {
  // A std::set iterates in ascending byte order, the order the key is written in.
  DefaultsArray array(ids.begin(), ids.end());
  defaults.set(kIgnoredWorkingSessionIDsKey, std::move(array));
}

std::vector<UsageProfile> AppModelSettings::usageProfiles(const UserDefaults& defaults) {
  auto data = defaults.dataValue(kUsageProfilesKey);
  if (!data) return {};
  auto json = parseJsonValue(*data);
  if (!json || !json->is_array()) return {};
  std::vector<UsageProfile> profiles;
  for (const auto& item : *json) {
    auto profile = UsageProfile::fromJson(item);
    // One unreadable profile empties the result, even when those before it were read.
    if (!profile) return {};
    profiles.push_back(std::move(*profile));
  }
  return profiles;
}

void AppModelSettings::saveUsageProfiles(const std::vector<UsageProfile>& profiles,
                                         UserDefaults& defaults) {
  // Our JSON writer cannot fail (invalid UTF-8 is replaced), so the key is never removed here.
  Json array = Json::array();
  // Array order is the vector's order, which the reader preserves.
  for (const auto& profile : profiles) array.push_back(profile.toJson());
  defaults.set(kUsageProfilesKey, DefaultsValue::data(dumpJson(array)));
}

}  // namespace qm
