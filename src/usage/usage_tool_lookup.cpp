/*
 * Builds the ordered list of paths where a provider's command-line tool may sit. Nothing here
 * checks that a path exists; the caller gets plain candidates. Fixed locations come first, and the
 * npm folder is appended only when a usable prefix is found. That prefix passes through two
 * helpers: one finds the configured text, the other turns it into an absolute bin folder or gives
 * up.
 */
#include "usage/usage_tool_lookup.h"

#include <sstream>
#include <string>

#include "base/files.h"
#include "base/text.h"

namespace qm {

namespace {

constexpr std::size_t kNpmrcMaxBytes = 64 * 1024;

// npm's configured prefix as written, or absent.
std::optional<std::string> configuredNpmPrefix(const std::filesystem::path& home,
                                               const ProcessEnvironment& environment) {
  // A variable set to the empty string counts as unset, so the search goes on to .npmrc.
  for (const auto& [name, value] : environment) {
    if (lowercased(name) == "npm_config_prefix" && !value.empty()) return value;
  }
  auto npmrc = readFileCapped(home / ".npmrc", kNpmrcMaxBytes);
  if (!npmrc) return std::nullopt;
  std::istringstream lines(*npmrc.contents);
  std::optional<std::string> prefix;
  for (std::string line; std::getline(lines, line);) {
    const std::string trimmed = trimmedWhitespace(line);
    if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#') continue;
    const auto equals = trimmed.find('=');
    // The whole trimmed key must match, so "prefix = /opt/npm" is taken while "my-prefix=/x" is
    // passed over.
    if (equals == std::string::npos || trimmedWhitespace(trimmed.substr(0, equals)) != "prefix") {
      continue;
    }
    std::string value = trimmedWhitespace(trimmed.substr(equals + 1));
    // The size check keeps a lone quote character from serving as both the opening and the closing
    // one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    prefix = value;  // the last setting wins, as in npm
  }
  return prefix;
}

std::optional<std::filesystem::path> npmGlobalBin(const std::filesystem::path& home,
                                                  const ProcessEnvironment& environment) {
  auto prefix = configuredNpmPrefix(home, environment);
  // An empty last "prefix=" line in .npmrc also ends here, even when an earlier line named a
  // folder.
  if (!prefix || prefix->empty()) return std::nullopt;
  std::filesystem::path folder;
  if (prefix->starts_with("~/")) {
    folder = home / prefix->substr(2);
  } else {
    folder = *prefix;
  }
  // A relative folder would depend on the working directory. Variables are not expanded, so
  // "${HOME}/npm" is dropped here too.
  if (!folder.is_absolute()) return std::nullopt;
  return folder / "bin";
}

}  // namespace

std::vector<std::filesystem::path> usageToolCandidates(UsageLimitProbeProvider provider,
                                                       const std::filesystem::path& home,
                                                       const ProcessEnvironment& environment) {
  const std::string name(toString(provider));
  std::vector<std::filesystem::path> candidates;
  if (provider == UsageLimitProbeProvider::codex) {
    for (const char* app : {"ChatGPT", "Codex"}) {
      const std::filesystem::path resources =
          std::filesystem::path("/Applications") / (std::string(app) + ".app") / "Contents" /
          "Resources";
      candidates.push_back(resources / "codex-cli/CodexCLI.app/Contents/MacOS/codex");
      candidates.push_back(resources / "codex");
    }
  }
  candidates.push_back(home / ".local/bin" / name);
  candidates.push_back(std::filesystem::path("/opt/homebrew/bin") / name);
  candidates.push_back(std::filesystem::path("/usr/local/bin") / name);
  candidates.push_back(std::filesystem::path("/usr/bin") / name);
  // Duplicates are kept: a prefix of "/usr/local" lists the /usr/local/bin path a second time.
  if (auto npmBin = npmGlobalBin(home, environment)) candidates.push_back(*npmBin / name);
  return candidates;
}

}  // namespace qm
