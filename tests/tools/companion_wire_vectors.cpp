// Prints what this program puts on the companion link, for an independent check of the wire
// contract (tests/companion/companion_wire_check.py).
//
//   companion_wire_vectors vectors      JSON with packets, an invitation and its keys, hashed
//                                       identifiers and a sealed overview with its pages
//   companion_wire_vectors read KEYHEX  reads one packet as hex from standard input and prints
//                                       {"verified": …, "message": … or null}
//
// Every input is fixed except the nonce of the sealed overview.

#include <iostream>
#include <iterator>
#include <string>

#include "base/encoding.h"
#include "base/json.h"
#include "base/text.h"
#include "companion/companion_overview_payload.h"
#include "companion/companion_pairing.h"
#include "companion/companion_protocol.h"

namespace qm {
namespace {

// `value()` throws on malformed text, so a typing error in a constant below stops the program
// before `main`.
Uuid uuid(const char* text) { return Uuid::parse(text).value(); }

const Uuid kMac = uuid("6F1B4C2A-8D3E-4F50-9A61-7B2C3D4E5F60");
const Uuid kDevice = uuid("0E1D2C3B-4A59-4687-9564-738291A0B1C2");
// Session, revision and request differ only in their first byte, so output in which two of them
// are swapped still differs.
const Uuid kSession = uuid("A1B2C3D4-E5F6-4789-8ABC-DEF012345678");
const Uuid kRevision = uuid("B1B2C3D4-E5F6-4789-8ABC-DEF012345678");
const Uuid kRequest = uuid("C1B2C3D4-E5F6-4789-8ABC-DEF012345678");

// The secret is the bytes 0xA0 to 0xBF. All lie above ASCII, so treating them as text or as signed
// numbers changes the result. The quarter second has an exact binary form.
CompanionProtocol::Invitation invitation() {
  std::string secret;
  for (int b = 0; b < 32; ++b) secret += static_cast<char>(0xA0 + b);
  return {kMac, secret, Date::fromSecondsSinceReferenceDate(800000300.25)};
}

// Seals one message of each of four kinds. The later three start as copies of `waiting`, so device
// and session are the same throughout, and a field set on `waiting` before the copies would appear
// in all four.
Json packets(const std::string& pairKey) {
  using Message = CompanionProtocol::Message;
  using Kind = CompanionProtocol::Kind;
  Message waiting;
  waiting.kind = Kind::waitingApproval;
  waiting.device = kDevice;
  waiting.session = kSession;
  Message paired = waiting;
  paired.kind = Kind::paired;
  paired.name = CompanionProtocol::displayName("Ana’s computer 💻");
  Message block = waiting;
  block.kind = Kind::block;
  block.sequence = 7;
  block.expires = Date::fromSecondsSinceReferenceDate(800000045.5);
  block.blockingReason = CompanionBlockingReason::needsInput;
  block.showRequestID = uuid("D1B2C3D4-E5F6-4789-8ABC-DEF012345678");
  block.overviewRevision = kRevision;
  Message remove = waiting;
  remove.kind = Kind::remove;
  remove.sequence = 8;
  remove.expires = Date::fromSecondsSinceReferenceDate(0);

  Json list = Json::array();
  for (const Message& message : {waiting, paired, block, remove}) {
    // Each entry repeats the key so that it can be checked alone. `value()` throws if sealing
    // fails, and as output is printed only at the end, no partial JSON appears.
    list.push_back({{"key", hexEncode(pairKey)},
                    {"packet", hexEncode(CompanionProtocol::seal(message, pairKey).value())}});
  }
  return list;
}

// Builds the overview from fixed values, so that two runs differ only through sealing.
CompanionOverview overview() {
  CompanionOverview overview;
  const char* titles[] = {"Fix the flaky build", "Überprüfe die Tests ✓", "日本語のタイトル",
                          "Refactor “payload” pages"};
  // The fields cycle at different lengths to mix their values. Session 7 gets title 3, "Codex",
  // group 3, status 2 and activity at 800000003.5; sessions 0, 3, 6 and 9 have no activity date.
  for (int i = 0; i < 12; ++i) {
    CompanionOverview::Session session;
    session.id = CompanionOverview::hashedIdentifier("claude:" + std::to_string(i));
    session.title = prefixCharacters(titles[i % 4], 160);
    session.provider = i % 2 ? "Codex" : "Claude";
    session.group = static_cast<SessionGroup>(i % 4);
    session.status = static_cast<CompanionOverview::Status>(i % 5);
    if (i % 3) session.lastActivityAt = Date::fromSecondsSinceReferenceDate(800000000 + i * 0.5);
    overview.sessions.push_back(session);
  }
  CompanionOverview::Usage usage;
  usage.id = CompanionOverview::hashedIdentifier("Codexcodex-account:3:abcuser");
  usage.provider = "Codex";
  usage.account = "Team workspace";
  usage.accountDetail = "ana@example.com";
  // One window has a date and the other has none, so both forms reach the JSON.
  usage.windows = {{"primary", 300, 37.25, Date::fromSecondsSinceReferenceDate(800010000)},
                   {"secondary", 10080, 100, std::nullopt}};
  usage.sampledAt = Date::fromSecondsSinceReferenceDate(800000000.125);
  usage.isCached = true;
  overview.limits.push_back(usage);
  // Set by hand, not counted, so they must change along with the loop above. Over 12 sessions,
  // statuses 0 and 1 occur three times each and the other three twice each, which gives 3, 3 and
  // 6.
  overview.needsInput = 3;
  overview.working = 3;
  overview.idle = 6;
  overview.pendingUsageProviders = std::vector<std::string>{"Claude"};
  return overview;
}

// The four identifiers bound into the sealed data are printed beside it, because the reader needs
// the same ones to open it. The plain JSON comes from the same `value`, for comparison with what
// was opened.
Json sealedOverview(const std::string& pairKey) {
  CompanionOverview value = overview();
  std::string sealed = sealOverview(value, pairKey,
                                    CompanionOverviewPayload::authenticatedData(
                                        kDevice, kSession, kRevision, kRequest))
                           .value();
  Json pages = Json::array();
  // Ends at the first offset that has no page. The step must equal the number of sealed bytes in a
  // full page, or the pages would overlap or leave gaps.
  for (std::int64_t offset = 0;
       auto page = CompanionOverviewPayload::page(kRequest, sealed, offset); offset += 448) {
    pages.push_back(hexEncode(page->wireData()));
  }
  return {{"json", dumpJson(value.toJson().value())},
          {"device", kDevice.text()},
          {"session", kSession.text()},
          {"revision", kRevision.text()},
          {"request", kRequest.text()},
          {"sealed", hexEncode(sealed)},
          {"pages", pages}};
}

// Derives pair keys for two devices from one invitation, so that a check also covers the device's
// part in the derivation.
int printVectors() {
  CompanionProtocol::Invitation invite = invitation();
  std::string pairKey = invite.pairKey(kDevice);
  Json hashed = Json::array();
  // The last text is the one behind the usage identifier in `overview`, so the two can be
  // compared.
  for (const char* text : {"", "claude:abc", "codex:019a-ü", "Codexcodex-account:3:abcuser"}) {
    hashed.push_back({{"text", text}, {"id", CompanionOverview::hashedIdentifier(text)}});
  }
  Json out = {
      {"invitation",
       {{"text", invite.text()},
        {"device", kDevice.text()},
        {"pairKey", hexEncode(pairKey)},
        {"otherDevice", kSession.text()},
        {"otherPairKey", hexEncode(invite.pairKey(kSession))},
        {"overviewKey", hexEncode(CompanionOverviewPayload::overviewKey(pairKey))}}},
      {"packets", packets(pairKey)},
      {"hashedIdentifiers", hashed},
      {"overview", sealedOverview(pairKey)},
  };
  std::cout << dumpJson(out) << '\n';
  return 0;
}

// Reads to the end of input and trims it, so a final newline does no harm. Bad hex returns 2; a
// packet that fails to verify or decode still returns 0, with the outcome in the JSON.
int readPacket(const std::string& keyHex) {
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::optional<std::string> key = hexDecode(keyHex);
  std::optional<std::string> packet = hexDecode(trimmedWhitespace(input));
  if (!key || !packet) {
    std::cerr << "expected a hex key argument and a hex packet on standard input\n";
    return 2;
  }
  // Decoding takes no key, so a packet sealed under another key can still show its message next to
  // a false "verified".
  auto message = CompanionProtocol::decode(*packet);
  Json out = {{"verified", CompanionProtocol::verify(*packet, *key)},
              {"message", message ? message->toJson() : Json(nullptr)}};
  std::cout << dumpJson(out) << '\n';
  return 0;
}

}  // namespace
}  // namespace qm

// The argument count must match exactly; anything else prints the usage and returns 2.
int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "vectors" && argc == 2) return qm::printVectors();
  if (mode == "read" && argc == 3) return qm::readPacket(argv[2]);
  std::cerr << "usage: companion_wire_vectors vectors | read KEYHEX < packet.hex\n";
  return 2;
}
