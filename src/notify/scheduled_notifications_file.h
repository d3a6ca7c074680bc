#pragma once
// The stored form of the notifications waiting for their instant: UTF-8 JSON
// {"requests": [{"identifier", "title", "subtitle", "body", "sound", "userInfo", "fireAt"}, …]},
// `fireAt` in seconds since 1970-01-01 UTC. Reading keeps every well-formed entry and drops the
// rest, so one damaged entry costs only itself.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "notify/user_notification_center.h"

namespace qm {

// Larger texts are not read, and a plan that would need more is not written.
inline constexpr std::size_t kMaxScheduledNotificationsSize = 1024 * 1024;

// Requests without `fireAt` are left out: they are delivered at once and never wait.
std::string scheduledNotificationsText(const std::vector<NotificationRequest>& requests);

// The entries of a stored text in their stored order. An entry is dropped when a member is
// missing or of another type, its user info is no object, its instant lies outside the distant
// past … distant future, or an earlier entry has its identifier. A text that is not such a
// document gives none.
std::vector<NotificationRequest> readScheduledNotifications(std::string_view text);

}  // namespace qm
