#pragma once
// The application model's own user-default keys, and how each value is read back. Every reader
// falls back to the key's default for a missing value or one of the wrong type, and leaves the
// stored value alone until the setting is next written.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/user_defaults.h"
#include "policy/blocking_channel.h"
#include "policy/blocking_schedule.h"
#include "sessions/usage_model.h"

namespace qm {

struct AppModelSettings {
  // An integer; greater than 0 once the guided setup was completed (1 is written).
  static constexpr std::string_view kSetupIntroductionVersionKey = "setupIntroductionVersion";
  // Booleans, only ever written true; absent means websites on, apps off.
  static constexpr std::string_view kAutomaticWebsiteBlockingKey = "automaticWebsiteBlocking";
  static constexpr std::string_view kAutomaticAppBlockingKey = "automaticAppBlocking";
  // Followed by the channel's text: the end of a timed pause, a date.
  static constexpr std::string_view kBlockingPauseKeyPrefix = "blockingPauseUntil.";
  static constexpr std::string_view kWorkingHoursEnabledKey = "workingHours.enabled";
  static constexpr std::string_view kWorkingHoursStartMinuteKey = "workingHours.startMinute";
  static constexpr std::string_view kWorkingHoursEndMinuteKey = "workingHours.endMinute";
  // Calendar weekday numbers (1 Sunday … 7 Saturday), ascending.
  static constexpr std::string_view kWorkingHoursWeekdaysKey = "workingHours.weekdays";
  // Texts, ascending.
  static constexpr std::string_view kIgnoredWorkingSessionIDsKey = "ignoredWorkingSessionIDs";
  // Data: the JSON array of the profiles.
  static constexpr std::string_view kUsageProfilesKey = "usageProfiles";

  // The stored integer, 0 when absent or not an integer.
  static std::int64_t setupIntroductionVersion(const UserDefaults& defaults);

  static std::string_view switchKey(BlockingChannel channel);
  static std::string pauseKey(BlockingChannel channel);
  // A stored Boolean decides each channel; otherwise websites are on and apps off.
  static std::set<BlockingChannel> enabledChannels(const UserDefaults& defaults);

  // Each field from its key: the Boolean switch (off), minutes that are integers in 0…1439
  // (else 480 and 1200), and the weekdays of an array of integers (numbers outside 1…7 skipped;
  // Monday to Friday when the value is not such an array).
  static BlockingSchedule schedule(const UserDefaults& defaults);
  static void saveSchedule(const BlockingSchedule& schedule, UserDefaults& defaults);

  // Empty unless the value is an array of texts.
  static std::set<std::string> ignoredWorkingSessionIDs(const UserDefaults& defaults);
  static void saveIgnoredWorkingSessionIDs(const std::set<std::string>& ids,
                                           UserDefaults& defaults);

  // Empty when the data is missing or any profile in it cannot be read.
  static std::vector<UsageProfile> usageProfiles(const UserDefaults& defaults);
  static void saveUsageProfiles(const std::vector<UsageProfile>& profiles,
                                UserDefaults& defaults);
};

}  // namespace qm
