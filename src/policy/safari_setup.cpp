/*
 * Starts the timed setup records with fresh random ids, and writes and reads the JSON form of the
 * blocking test.
 */
#include "policy/safari_setup.h"

#include <utility>

#include "base/uuid.h"

namespace qm {

SafariSetupTest SafariSetupTest::begin(std::string domain, Date now) {
  // The clock value is taken once, so the lifetime is exact: a start at 1000 expires at 31000.
  double startedAt = now.millisecondsSince1970();
  return {Uuid::random().text(), std::move(domain), startedAt,
          startedAt + kSafariSetupTestMilliseconds};
}

OrderedJson SafariSetupTest::toJson() const {
  OrderedJson json = OrderedJson::object();
  json["id"] = id;
  json["domain"] = domain;
  json["startedAt"] = startedAt;
  json["expiresAt"] = expiresAt;
  return json;
}

std::optional<SafariSetupTest> SafariSetupTest::fromJson(const Json& json) {
  auto id = jsonString(json, "id");
  auto domain = jsonString(json, "domain");
  auto startedAt = jsonNumber(json, "startedAt");
  auto expiresAt = jsonNumber(json, "expiresAt");
  // No default fills a gap: a test lacking one member is rejected whole.
  if (!id || !domain || !startedAt || !expiresAt) return std::nullopt;
  return SafariSetupTest{std::move(*id), std::move(*domain), *startedAt, *expiresAt};
}

SafariSetupConnectionCheck SafariSetupConnectionCheck::begin(Date now) {
  double startedAt = now.millisecondsSince1970();
  return {Uuid::random().text(), startedAt, startedAt + kSafariSetupConnectionCheckMilliseconds};
}

SafariSetupConnection SafariSetupConnection::checking(SafariSetupConnectionCheck check) {
  // Kind and check are set together here; the other factories leave check_ empty, which keeps the
  // two in step.
  SafariSetupConnection connection(Kind::checking);
  connection.check_ = std::move(check);
  return connection;
}

}  // namespace qm
