// Shown texts take the Linux wording: no string literal of the program's sources names macOS,
// the Mac, Safari, Focus, System Settings or App Groups, except the few listed below with their
// reason. The sources are read as text: every string literal (adjacent pieces joined, comments
// and character literals skipped) of every header and source file under src/, so the views'
// texts and the models' message tables (blocking issues, notifications, open errors, readiness)
// are all covered, and a new text is checked without being registered anywhere.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace qm {
namespace {

namespace fs = std::filesystem;

struct Literal {
  int line = 0;      // where it starts
  std::string text;  // its pieces joined, escapes left as written
};

bool isIdentifierCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The string literals of C++ source text, in order.
class LiteralScanner {
 public:
  explicit LiteralScanner(std::string_view source) : source_(source) {}

  std::vector<Literal> scan() {
    std::vector<Literal> found;
    while (at_ < source_.size()) {
      if (skipCommentOrSpace()) continue;
      const char c = source_[at_];
      const int line = line_;
      if (c == '#' && startsLine()) {
        skipLine();  // #include "…" names files, not texts
      } else if (auto piece = readString()) {
        Literal literal{line, *piece};
        // Adjacent pieces are one literal.
        for (;;) {
          while (at_ < source_.size() && skipCommentOrSpace()) {
          }
          auto next = readString();
          if (!next) break;
          literal.text += *next;
        }
        found.push_back(std::move(literal));
      } else if (c == '\'' && at_ > 0 &&
                 std::isxdigit(static_cast<unsigned char>(source_[at_ - 1])) && inNumber()) {
        ++at_;  // a digit separator: 1'000
      } else if (c == '\'') {
        skipQuoted('\'');
      } else {
        advance(1);
      }
    }
    return found;
  }

 private:
  bool startsLine() const {
    for (std::size_t i = at_; i > 0; --i) {
      const char before = source_[i - 1];
      if (before == '\n') return true;
      if (before != ' ' && before != '\t') return false;
    }
    return true;
  }

  // The quote at `at_` ends a number, not a character literal.
  bool inNumber() const {
    std::size_t start = at_;
    while (start > 0 && (isIdentifierCharacter(source_[start - 1]) || source_[start - 1] == '\'')) {
      --start;
    }
    return std::isdigit(static_cast<unsigned char>(source_[start]));
  }

  bool skipCommentOrSpace() {
    if (source_.substr(at_, 2) == "//") {
      skipLine();
      return true;
    }
    if (source_.substr(at_, 2) == "/*") {
      const std::size_t end = source_.find("*/", at_ + 2);
      advance((end == std::string_view::npos ? source_.size() : end + 2) - at_);
      return true;
    }
    if (std::isspace(static_cast<unsigned char>(source_[at_]))) {
      advance(1);
      return true;
    }
    return false;
  }

  void skipLine() {
    const std::size_t end = source_.find('\n', at_);
    advance((end == std::string_view::npos ? source_.size() : end) - at_);
  }

  // A string literal at `at_` (with its encoding prefix, raw or not); none when there is none.
  std::optional<std::string> readString() {
    std::size_t start = at_;
    if (start > 0 && isIdentifierCharacter(source_[start - 1])) return std::nullopt;
    std::size_t quote = start;
    for (std::string_view prefix : {"u8", "u", "U", "L"}) {
      if (source_.substr(start, prefix.size()) == prefix) {
        quote = start + prefix.size();
        break;
      }
    }
    const bool raw = quote < source_.size() && source_[quote] == 'R';
    if (raw) ++quote;
    if (quote >= source_.size() || source_[quote] != '"') return std::nullopt;
    if (raw) {
      const std::size_t open = source_.find('(', quote);
      const std::string closing =
          ")" + std::string(source_.substr(quote + 1, open - quote - 1)) + '"';
      const std::size_t close = source_.find(closing, open);
      std::string text(source_.substr(open + 1, close - open - 1));
      advance(close + closing.size() - at_);
      return text;
    }
    advance(quote - at_);
    return skipQuoted('"');
  }

  // Reads a quoted run at `at_` whose quote is `quote`, escapes included; returns its contents.
  std::string skipQuoted(char quote) {
    std::string text;
    advance(1);
    while (at_ < source_.size() && source_[at_] != quote && source_[at_] != '\n') {
      const std::size_t length = source_[at_] == '\\' ? 2 : 1;
      text += source_.substr(at_, length);
      advance(length);
    }
    advance(1);
    return text;
  }

  void advance(std::size_t count) {
    count = std::min(count, source_.size() - at_);
    line_ += static_cast<int>(std::count(source_.begin() + static_cast<std::ptrdiff_t>(at_),
                                         source_.begin() + static_cast<std::ptrdiff_t>(at_ + count),
                                         '\n'));
    at_ += count;
  }

  std::string_view source_;
  std::size_t at_ = 0;
  int line_ = 1;
};

std::vector<Literal> stringLiterals(std::string_view source) {
  return LiteralScanner(source).scan();
}

// The names of the Mac's own world that a shown text must not use on Linux.
struct Forbidden {
  std::string_view name;
  std::regex pattern;
};

const std::vector<Forbidden>& forbidden() {
  static const std::vector<Forbidden> names = {
      {"macOS", std::regex("macOS")},
      {"Mac", std::regex("\\bMac\\b")},
      {"Safari", std::regex("Safari")},
      {"Focus", std::regex("\\bFocus\\b")},
      {"System Settings", std::regex("System Settings")},
      {"App Group", std::regex("App Group")},
  };
  return names;
}

// Literals that may keep such a name: a file below src/ and a part of the literal (empty: every
// literal of the file).
struct Allowed {
  std::string_view file;
  std::string_view text;
  std::string_view why;
};

constexpr Allowed kAllowed[] = {
    {"ui/browsers/safari_settings_section.cpp", "",
     "the Safari settings, shown only where Safari is installed (never on Linux)"},
    {"ui/setup/setup_safari_section.h", "",
     "the setup's Safari part, shown only where Safari is installed"},
    {"ui/setup/setup_safari_section.cpp", "", "the setup's Safari part, as above"},
    {"web/setup_readiness.h", "", "the Safari readiness's texts, shown only by the Safari views"},
    {"web/setup_readiness.cpp", "", "the Safari readiness's texts, as above"},
    {"ui/settings/settings_view.cpp", "Safari", "the Safari part's heading and bundle id, as above"},
    {"ui/overview/overview_view.h", "in Safari to block websites",
     "the overview's Safari warning, shown only where Safari is installed"},
    {"policy/blocking_issue.cpp", "Safari",
     "the Safari extension's issue, which the policy pass never reports on Linux"},
    {"web/safari_extension_messenger.h", "com.apple.Safari", "a bundle identifier"},
    {"ui/companion/companion_pairing_view.cpp", "Tap Pair with Mac",
     "names the button of the phone app"},
    {"companion/companion_host.h", "Mac", "the computer's name sent to the phone without one"},
    {"companion/companion_links.cpp", "Show on Mac requested", "a log line"},
    {"web/browser_bridge.cpp", "Safari dispatch: ", "a log line"},
    {"policy/app_model_lifecycle.cpp", "update Safari rules",
     "the reason of a process activity, never shown"},
};

TEST(LinuxWordingScanner, ReadsLiteralsAsTheCompilerDoes) {
  const std::string source = R"cpp(#include "ui/Safari.h"
// "Safari" in a comment
/* "macOS" in a block
   comment */
auto a = "Open System " /* between */ "Settings";  // joined
auto b = QStringLiteral("Focus and \"quotes\"");
auto c = u8R"x(raw "Mac" text)x";
char d = '"'; int e = 1'000'000; char f = '\'';
auto g = "after";
)cpp";
  std::vector<std::pair<int, std::string>> seen;
  for (const Literal& literal : stringLiterals(source)) {
    seen.emplace_back(literal.line, literal.text);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{
                      {5, "Open System Settings"},
                      {6, "Focus and \\\"quotes\\\""},
                      {7, "raw \"Mac\" text"},
                      {9, "after"},
                  }));
}

TEST(LinuxWording, NoShownTextNamesTheMacsWorld) {
  const fs::path sources = fs::path(QM_SOURCE_DIR) / "src";
  std::vector<bool> used(std::size(kAllowed), false);
  std::vector<std::string> offenders;
  bool sawIssueTexts = false;
  for (const auto& entry : fs::recursive_directory_iterator(sources)) {
    const fs::path& path = entry.path();
    if (!entry.is_regular_file() || (path.extension() != ".h" && path.extension() != ".cpp")) {
      continue;
    }
    const std::string file = path.lexically_relative(sources).generic_string();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    for (const Literal& literal : stringLiterals(text.str())) {
      if (file == "policy/blocking_issue.cpp" && literal.text == "Connect a browser extension.") {
        sawIssueTexts = true;
      }
      for (const Forbidden& name : forbidden()) {
        if (!std::regex_search(literal.text, name.pattern)) continue;
        bool allowed = false;
        for (std::size_t i = 0; i < std::size(kAllowed); ++i) {
          const Allowed& allowance = kAllowed[i];
          if (allowance.file == file && literal.text.find(allowance.text) != std::string::npos) {
            used[i] = true;
            allowed = true;
          }
        }
        if (!allowed) {
          offenders.push_back(file + ":" + std::to_string(literal.line) + ": \"" + literal.text +
                              "\" names " + std::string(name.name));
        }
      }
    }
  }
  ASSERT_TRUE(sawIssueTexts) << "the scan did not read the blocking issues' texts";
  std::string report;
  for (const std::string& offender : offenders) report += "\n  " + offender;
  EXPECT_TRUE(offenders.empty()) << "shown texts in the Mac's wording:" << report;
  for (std::size_t i = 0; i < std::size(kAllowed); ++i) {
    EXPECT_TRUE(used[i]) << "the allowance for " << kAllowed[i].file << " (\"" << kAllowed[i].text
                         << "\") is no longer needed";
  }
}

}  // namespace
}  // namespace qm
