#include "history/claude_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qm {
namespace {

// Lines in the form Claude Code writes: compact, members in its order, escapes in texts,
// non-ASCII text, nested arrays and numbers.
const std::vector<std::string> kRealFormLines = {
    R"({"parentUuid":"a0","isSidechain":false,"message":{"id":"msg_1","type":"message","role":"assistant","model":"m","content":[{"type":"text","text":"Done \u2014 see \"notes\".\n\tNext"}],"stop_reason":"end_turn","stop_sequence":null,"usage":{"input_tokens":12,"cache_read_input_tokens":0,"output_tokens":5,"ratio":0.25,"delta":-3,"iterations":[],"service_tier":"standard"}},"type":"assistant","uuid":"a1","timestamp":"2025-01-15T10:00:00.000Z","cwd":"/home/dev/proj","version":"2.1.3"})",
    R"({"parentUuid":"a1","isSidechain":false,"type":"user","message":{"role":"user","content":"\n  Please go on — «résumé» ✓ 😀 \\ \/ \b\f\r\u00e9\u0041"},"uuid":"u1","timestamp":"2025-01-15T10:04:00.000Z","isMeta":false})",
    R"({"parentUuid":"u1","isSidechain":false,"message":{"role":"assistant","content":[{"type":"tool_use","id":"q1","name":"AskUserQuestion","input":{"questions":[{"question":"Which?","options":[{"label":"A"},{"label":"B"}],"multiSelect":false}]}}],"stop_reason":"tool_use"},"type":"assistant","uuid":"a2","timestamp":"2025-01-15T10:05:00.000Z"})",
    R"({"parentUuid":"a2","isSidechain":false,"type":"user","message":{"role":"user","content":[{"tool_use_id":"q1","type":"tool_result","content":"answered","is_error":false}]},"uuid":"u2","timestamp":"2025-01-15T10:06:00.000Z","toolUseResult":{"questions":[],"answers":{"Which?":"A"}}})",
    R"({"parentUuid":"u2","isSidechain":false,"attachment":{"type":"prompt_snapshot","systemPrompt":["You are an agent.\n\nIMPORTANT: …"],"tools":[{"name":"Bash","input_schema":{"type":"object","properties":{"command":{"type":"string"},"timeout":{"type":"number","maximum":600000}},"required":["command"],"additionalProperties":false}}],"reminderFold":false},"type":"attachment","uuid":"t1","timestamp":"2025-01-15T10:07:00.000Z"})",
    R"({"parentUuid":"t1","isSidechain":false,"type":"system","subtype":"stop_hook_summary","hookCount":0,"hookInfos":[],"hookErrors":[],"preventedContinuation":false,"stopReason":"","hasOutput":false,"level":"suggestion","timestamp":"2025-01-15T10:08:00.000Z","uuid":"s1","isCompactSummary":true})",
    " \t{ \"type\" : \"user\" , \"uuid\" : \"u3\" , \"message\" : { \"content\" : [ ] } , \"timestamp\" : \"2025-01-15T10:09:00.000Z\" } \r",
    R"({"type":"user","message":{"content":[{"type":"text"},7,{"type":"image"}]},"toolUseResult":{"answers":{}},"uuid":"u4","timestamp":"t"})",
    R"({"type":"assistant","message":{"content":{"type":"text"},"stop_reason":5},"isSidechain":true,"isMeta":"true","uuid":null,"timestamp":"t"})",
};

// A readable form of a record, for comparing the two readers.
std::string describe(const ClaudeRecord& record) {
  auto text = [](const std::optional<std::string_view>& value) {
    return value ? "\"" + std::string(*value) + "\"" : std::string("-");
  };
  std::string out = text(record.type) + ' ' + text(record.timestamp) + ' ' + text(record.uuid) +
                    ' ' + text(record.parentUUID) + ' ' + text(record.subtype) + ' ' +
                    text(record.stopReason) + ' ' + text(record.contentText) + ' ' +
                    std::to_string(record.isSidechain) + std::to_string(record.isMeta) +
                    std::to_string(record.isCompactSummary) + std::to_string(record.hasBlocks) +
                    std::to_string(record.hasAnswers) + " [";
  for (const auto& block : record.blocks) {
    out += "(" + text(block.type) + ' ' + text(block.name) + ' ' + text(block.id) + ' ' +
           text(block.toolUseID) + ' ' + std::to_string(block.isError) + ")";
  }
  return out + "]";
}

// What the scan decides must be what the parser decides: a line the scan takes is valid JSON
// and reads as the same record. Returns whether the scan took it.
bool scanAgreesWithParser(const std::string& line) {
  // One of each for all lines, as a reading thread keeps them.
  static ClaudeRecordScanner scanner;
  static ClaudeRecordParser parser;
  ClaudeRecord scanned;
  ClaudeRecord parsed;
  const bool parses = parser.parse(line, 0, parsed);
  if (!scanner.scan(line, scanned)) return false;
  EXPECT_TRUE(parses) << "taken by the scan, refused by the parser: " << line;
  if (parses) {
    EXPECT_EQ(describe(scanned), describe(parsed)) << line;
  }
  return true;
}

TEST(ClaudeRecordTest, ScanReadsRealFormLinesAsTheParserDoes) {
  for (const std::string& line : kRealFormLines) {
    EXPECT_TRUE(scanAgreesWithParser(line)) << "left to the parser: " << line;
  }
  ClaudeRecordScanner scanner;
  ClaudeRecord record;
  ASSERT_TRUE(scanner.scan(kRealFormLines[1], record));
  EXPECT_EQ(*record.contentText, "\n  Please go on — «résumé» ✓ 😀 \\ / \b\f\ré\x41");
}

TEST(ClaudeRecordTest, ScanLeavesWhatItDoesNotCheckToTheParser) {
  const std::string head = R"({"type":"user","uuid":"u1","timestamp":"t","extra":)";
  // Valid JSON the scan does not decide itself, and lines that are not JSON at all.
  const std::string left[] = {
      head + "1e5}",
      head + "1234567890123456789}",
      head + "0.1234567890123456789}",
      head + "\"\\ud83d\\ude00\"}",
      head + std::string(70, '[') + std::string(70, ']') + "}",
      R"({"\u0074ype":"user","uuid":"u1","timestamp":"t"})",
      R"({"message":{"c\u006fntent":"x"},"timestamp":"t"})",
      "[" + head + "1}]",
      "\"timestamp\"",
      "",
      head + "1} x",
      head + "tru}",
      head + "[1,2,]}",
      head + "{\"a\" 1}}",
      head + "[1,2}}",
      head + "01}",
      head + "-}",
      head + "1.}",
      head + "\"\\q\"}",
      head + "\"\\u12G4\"}",
      head + "\"\x01\"}",
      head + "\"\xff\"}",
      head + "\"\xc0\x80\"}",          // an overlong form
      head + "\"\xed\xa0\x80\"}",      // an encoded surrogate
      head + "\"\xf4\x90\x80\x80\"}",  // past U+10FFFF
      head + "\"\xe2\x82\"}",          // a cut sequence
      head + "\"open}",
      head,
  };
  for (const std::string& line : left) EXPECT_FALSE(scanAgreesWithParser(line)) << line;
  // Keys written with escapes are fine where the reader does not compare them.
  EXPECT_TRUE(scanAgreesWithParser(head + "{\"\\u0061\":[true,false,null,-0,0.5]}}"));
}

TEST(ClaudeRecordTest, ScanNeverTakesALineTheParserRefusesOrReadsItDifferently) {
  // Every single-byte change of real-form lines: replaced by a byte that matters to JSON,
  // removed, or doubled.
  const std::string bytes = std::string("\"\\{}[]:,0-.eEtfnu \x01\x7f\xc3\xa9\xff", 23);
  for (const std::string& line : kRealFormLines) {
    for (std::size_t at = 0; at < line.size(); ++at) {
      for (char replacement : bytes) {
        std::string changed = line;
        changed[at] = replacement;
        scanAgreesWithParser(changed);
      }
      scanAgreesWithParser(line.substr(0, at) + line.substr(at + 1));
      scanAgreesWithParser(line.substr(0, at + 1) + line.substr(at));
    }
  }
}

// The marks the scan finds strings by, each way they are made, bit for bit as the bytes say, for
// every line length around the 64-byte words and 16- and 32-byte vectors.
TEST(ClaudeRecordTest, MarksEverySpecialByteAndEverythingPastTheLine) {
  const std::string alphabet = std::string("\"\\a {:\n\t\x01\x1f\x20\x7f\x80\xc3\xff", 15);
  std::mt19937 random(11);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  for (std::size_t length = 0; length <= 200; ++length) {
    for (int round = 0; round < 8; ++round) {
      std::string line(length, ' ');
      for (char& c : line) c = alphabet[pick(random)];
      const std::size_t words = length / 64 + 2;
      std::vector<ClaudeRecordScanner::Marks> expected(words);
      for (std::size_t i = 0; i < words * 64; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << (i % 64);
        if (i >= length) {
          expected[i / 64].others |= bit;
          continue;
        }
        const auto c = static_cast<unsigned char>(line[i]);
        if (c == '"') expected[i / 64].quotes |= bit;
        if (c == '\\' || c < 0x20 || c >= 0x80) expected[i / 64].others |= bit;
      }
      for (const bool narrow : {false, true}) {
        std::vector<ClaudeRecordScanner::Marks> marks(words, {~std::uint64_t{0}, 0});
        ClaudeRecordScanner::markSpecialBytes(line, marks.data(), narrow);
        for (std::size_t w = 0; w < words; ++w) {
          EXPECT_EQ(marks[w].quotes, expected[w].quotes) << length << " word " << w << narrow;
          EXPECT_EQ(marks[w].others, expected[w].others) << length << " word " << w << narrow;
        }
      }
    }
  }
}

}  // namespace
}  // namespace qm
