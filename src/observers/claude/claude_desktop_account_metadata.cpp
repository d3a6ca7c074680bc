/*
 * Decodes the account signed in to the desktop app and matches sessions against it. Text goes
 * through the JSON object decoder, and the ownership test works on the result. That test settles
 * the account and the form of the session id in memory first, and looks at the disk once, at the
 * end.
 */
#include "observers/claude/claude_desktop_account_metadata.h"

#include <sys/stat.h>

#include "base/text.h"

namespace qm {

std::optional<ClaudeDesktopAccountMetadata> ClaudeDesktopAccountMetadata::fromJson(
    const Json& json) {
  if (!json.is_object()) return std::nullopt;
  ClaudeDesktopAccountMetadata metadata;
  const Json* account = jsonMember(json, "oauthAccount");
  // Having no account is a valid result, distinct from the failure below; ownership is then denied
  // for every session.
  if (account == nullptr || account->is_null()) return metadata;
  if (!account->is_object()) return std::nullopt;

  auto accountText = jsonString(*account, "accountUuid");
  auto organizationText = jsonString(*account, "organizationUuid");
  auto email = jsonString(*account, "emailAddress");
  if (!accountText || !organizationText || !email) return std::nullopt;
  auto accountUuid = Uuid::parse(*accountText);
  auto organizationUuid = Uuid::parse(*organizationText);
  if (!accountUuid || !organizationUuid) return std::nullopt;
  metadata.oauthAccount = Account{*accountUuid, *organizationUuid, std::move(*email)};
  return metadata;
}

std::optional<ClaudeDesktopAccountMetadata> ClaudeDesktopAccountMetadata::decode(
    std::string_view text) {
  auto json = parseJsonValue(text);
  if (!json) return std::nullopt;
  return fromJson(*json);
}

bool ClaudeDesktopAccountMetadata::ownsDesktopSession(
    const AgentSession& session, const ProviderUsageAccount& account,
    const std::filesystem::path& sessionsDirectory) const {
  if (!oauthAccount) return false;
  if (!account.email || !equalsIgnoringCase(*account.email, oauthAccount->emailAddress)) {
    return false;
  }
  if (!account.claudeOrganizationID) return false;
  // Compared as parsed UUIDs rather than as text; an id that does not parse matches nothing.
  auto organization = Uuid::parse(*account.claudeOrganizationID);
  if (!organization || *organization != oauthAccount->organizationUuid) return false;

  const auto& desktopID = session.navigation.desktopID;
  // The prefix test comes first: it guarantees the six characters that substr skips, which would
  // throw on a shorter id.
  if (!desktopID || desktopID->rfind("local_", 0) != 0 ||
      !Uuid::parse(std::string_view(*desktopID).substr(6))) {
    return false;
  }
  // The desktop id is "local_" and a UUID, so it cannot lead out of the account's folder.
  const auto record = sessionsDirectory / oauthAccount->accountUuid.lowerText() /
                      oauthAccount->organizationUuid.lowerText() / (*desktopID + ".json");
  // lstat does not follow a final symbolic link, so a link in the record's place is not a regular
  // file and fails, as does a missing record.
  struct stat info {};
  return ::lstat(record.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace qm
