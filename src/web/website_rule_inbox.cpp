/*
 * Passes requested domains between two processes as small JSON files in a shared folder. `submit`
 * stamps a domain with its expiry and writes it under a random UUID name, so two requests do not
 * share a file. `drain` lists the folder, then reads, judges and deletes each matching file in
 * turn. Both take the folder from `directory`, which keeps writer and reader on the same path.
 */
#include "web/website_rule_inbox.h"

#include <unistd.h>

#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/uuid.h"
#include "platform/bundle_info.h"
#include "web/exchange_file.h"

namespace qm {

namespace {

struct Request {
  std::string domain;
  Date expiresAt;
};

// Both members are required: without either one there is no request, and `drain` deletes the file
// without calling `add`.
std::optional<Request> decodeRequest(const Json& json) {
  auto domain = jsonString(json, "domain");
  auto expiresAt = jsonReferenceDate(jsonMember(json, "expiresAt"));
  if (!domain || !expiresAt) return std::nullopt;
  return Request{std::move(*domain), *expiresAt};
}

// "<UUID>.json", the UUID in either letter case.
bool isRequestFileName(const std::filesystem::path& name) {
  return name.extension() == ".json" && isUuidText(name.stem().string());
}

}  // namespace

std::filesystem::path WebsiteRuleInbox::directory(const std::filesystem::path& container) {
  return container / kDirectoryName;
}

bool WebsiteRuleInbox::submit(std::string_view domain, const std::filesystem::path& container,
                              Date now) {
  // Checked before the disk is touched, so a refused domain does not even create the folder. 253
  // bytes pass, 254 do not.
  if (domain.empty() || domain.size() > kMaxDomainBytes) return false;
  const auto inbox = directory(container);
  const auto file = inbox / (Uuid::random().text() + ".json");
  OrderedJson request = OrderedJson::object();
  request["domain"] = std::string(domain);
  request["expiresAt"] = now.addingSeconds(kRequestLifetimeSeconds).secondsSinceReferenceDate();
  if (!createPrivateDirectory(inbox)) return false;
  return writeFileAtomically(file, dumpJson(request), 0600);
}

void WebsiteRuleInbox::drain(const std::filesystem::path& container, const Clock& clock,
                             const AddRule& add) {
  std::error_code error;
  // The paths are collected first because deleting entries during the walk could change what the
  // iterator still reports.
  std::vector<std::filesystem::path> requests;
  for (std::filesystem::directory_iterator it(directory(container), error), end;
       !error && it != end; it.increment(error)) {
    if (isRequestFileName(it->path().filename())) requests.push_back(it->path());
  }
  // A listing that breaks off midway also ends here, with nothing applied or deleted.
  if (error) return;  // no inbox yet, or it cannot be listed
  for (const auto& path : requests) {
    const Date now = clock.now();
    auto json = readExchangeFile(path);
    auto request = json ? decodeRequest(*json) : std::nullopt;
    // The upper bound refuses an expiry later than a request written right now could carry. With
    // now at 100, an expiry of 106 is applied, while 100 (already over) and 107 are not.
    if (request && now < request->expiresAt &&
        request->expiresAt <= now.addingSeconds(kRequestLifetimeSeconds)) {
      add(request->domain);
    }
    // Whatever it held, an examined request is gone; a failed delete is retried next time.
    ::unlink(path.c_str());
  }
}

void WebsiteRuleInbox::drain(const Clock& clock, const AddRule& add) {
  if (auto container = BundleInfo::appGroupContainer()) drain(*container, clock, add);
}

}  // namespace qm
