/*
 * Reads the key-file format of desktop entries, picks the name for a locale and splits Exec values
 * into words. Text passes through two layers of escaping: keyFileGroup undoes the key file's own,
 * then parseDesktopEntryExec undoes the quoting of Exec, so the parser must be given a value
 * already read through the first. For example, "\\$x" in quotes in the file is "\$x" after the
 * first step and the word $x after the second.
 */
#include "platform/desktop_entry.h"

#include <cstdlib>
#include <vector>

#include "base/text.h"

namespace qm {

namespace {

// An unknown escape keeps its backslash, and so does a lone backslash at the end, so nothing of
// the value is lost.
std::string unescapedValue(std::string_view value) {
  std::string result;
  result.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      result += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's': result += ' '; break;
      case 'n': result += '\n'; break;
      case 't': result += '\t'; break;
      case 'r': result += '\r'; break;
      case '\\': result += '\\'; break;
      default:
        result += '\\';
        result += value[i];
    }
  }
  return result;
}

}  // namespace

std::optional<DesktopEntryValues> keyFileGroup(std::string_view text, std::string_view group) {
  DesktopEntryValues values;
  const std::string header = "[" + std::string(group) + "]";
  bool inGroup = false;
  bool sawGroup = false;
  std::size_t start = 0;
  // Ends for every text: the last line sets end to the size and start one past it. A final newline
  // only adds an empty line, which is skipped.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Only the first group with this header is read; a repeated one is skipped like any other
      // group.
      inGroup = line == header && !sawGroup;
      sawGroup = sawGroup || inGroup;
      continue;
    }
    if (!inGroup) continue;
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string key = trimmedWhitespace(line.substr(0, equals));
    if (key.empty()) continue;
    // The line is split at its first '=', so "Exec=env A=b" gives "env A=b". Trimming comes before
    // unescaping so that a space written as \s at either end survives. If a key is repeated, its
    // first value stays.
    values.try_emplace(std::move(key), unescapedValue(trimmedWhitespace(line.substr(equals + 1))));
  }
  if (!sawGroup) return std::nullopt;
  return values;
}

std::optional<DesktopEntryValues> desktopEntryValues(std::string_view text) {
  return keyFileGroup(text, "Desktop Entry");
}

std::string escapedDesktopEntryValue(std::string_view value) {
  std::string result;
  result.reserve(value.size());
  for (char c : value) {
    switch (c) {
      // Without the doubling, a backslash followed by an n in the value would be read back as a
      // line break.
      case '\\': result += "\\\\"; break;
      case '\n': result += "\\n"; break;
      case '\t': result += "\\t"; break;
      case '\r': result += "\\r"; break;
      default: result += c;
    }
  }
  return result;
}

std::string messagesLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    std::string_view name(value);
    // The first variable that is not empty decides, even when it asks for no translation: LC_ALL=C
    // with LANG=de_DE.UTF-8 gives an empty name.
    if (name == "C" || name == "POSIX" || name.starts_with("C.")) return {};
    return std::string(name);
  }
  return {};
}

std::optional<std::string> localizedDesktopEntryValue(const DesktopEntryValues& values,
                                                      std::string_view key,
                                                      std::string_view posixLocale) {
  // lang[_COUNTRY][.CODESET][@MODIFIER]
  std::string_view modifier;
  // The modifier comes after the codeset, so it must be taken off first; cutting at the '.' would
  // lose it.
  if (std::size_t at = posixLocale.find('@'); at != std::string_view::npos) {
    modifier = posixLocale.substr(at + 1);
    posixLocale = posixLocale.substr(0, at);
  }
  if (std::size_t dot = posixLocale.find('.'); dot != std::string_view::npos) {
    posixLocale = posixLocale.substr(0, dot);
  }
  std::string_view lang = posixLocale;
  std::string_view country;
  if (std::size_t underscore = posixLocale.find('_'); underscore != std::string_view::npos) {
    lang = posixLocale.substr(0, underscore);
    country = posixLocale.substr(underscore + 1);
  }
  if (lang.empty()) return std::nullopt;

  // From the most to the least specific: "sr_RS.UTF-8@latin" tries sr_RS@latin, sr_RS, sr@latin
  // and then sr. The codeset plays no part.
  std::vector<std::string> candidates;
  const std::string langCountry = country.empty() ? std::string() : std::string(lang) + "_" +
                                                                        std::string(country);
  if (!langCountry.empty() && !modifier.empty()) {
    candidates.push_back(langCountry + "@" + std::string(modifier));
  }
  if (!langCountry.empty()) candidates.push_back(langCountry);
  if (!modifier.empty()) candidates.push_back(std::string(lang) + "@" + std::string(modifier));
  candidates.emplace_back(lang);

  for (const auto& locale : candidates) {
    auto it = values.find(std::string(key) + "[" + locale + "]");
    if (it != values.end()) return it->second;
  }
  return std::nullopt;
}

std::optional<std::string> desktopEntryName(const DesktopEntryValues& values,
                                            std::string_view posixLocale) {
  if (auto localized = localizedDesktopEntryValue(values, "Name", posixLocale)) return localized;
  if (auto it = values.find("Name"); it != values.end()) return it->second;
  return std::nullopt;
}

// Absent if the word holds a field code, whose replacement is not known here. A word without
// pieces, written "" in Exec, gives an empty text.
std::optional<std::string> DesktopEntryExecWord::literal() const {
  std::string text;
  for (const Piece& piece : pieces) {
    if (piece.fieldCode != '\0') return std::nullopt;
    text += piece.text;
  }
  return text;
}

// Only a space separates words; a tab is part of one. An error anywhere discards the whole result,
// and `error` is written only then.
std::optional<std::vector<DesktopEntryExecWord>> parseDesktopEntryExec(
    std::string_view exec, DesktopEntryExecError* error) {
  auto fail = [&](DesktopEntryExecError reason) {
    if (error) *error = reason;
    return std::nullopt;
  };
  std::vector<DesktopEntryExecWord> words;
  std::size_t i = 0;
  while (i < exec.size()) {
    if (exec[i] == ' ') {
      ++i;
      continue;
    }
    DesktopEntryExecWord word;
    auto addText = [&word](char c) {
      // Text after a field code needs a piece of its own: --x=%f.y becomes "--x=", the code f and
      // ".y".
      if (word.pieces.empty() || word.pieces.back().fieldCode != '\0') word.pieces.emplace_back();
      word.pieces.back().text += c;
    };
    // A quote opens a quoted word only at the word's start; further on it is an ordinary
    // character. The closing quote ends the word, even with no space after it.
    if (exec[i] == '"') {
      bool closed = false;
      for (++i; i < exec.size(); ++i) {
        char c = exec[i];
        if (c == '"') {
          closed = true;
          ++i;
          break;
        }
        // Within quotes a backslash escapes just these four characters and is otherwise kept. A
        // "%%" becomes one '%', and a single '%' stays plain text instead of starting a field
        // code.
        if (c == '\\' && i + 1 < exec.size() &&
            std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
          c = exec[++i];
        } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
          ++i;
        }
        addText(c);
      }
      if (!closed) return fail(DesktopEntryExecError::unclosedQuote);
    } else {
      for (; i < exec.size() && exec[i] != ' '; ++i) {
        if (exec[i] != '%') {
          addText(exec[i]);
          continue;
        }
        if (++i == exec.size()) return fail(DesktopEntryExecError::trailingPercent);
        if (exec[i] == '%') {
          addText('%');
        } else {
          word.pieces.push_back({std::string(), exec[i]});
        }
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::optional<std::string> desktopEntryExecProgram(std::string_view exec) {
  auto words = parseDesktopEntryExec(exec);
  // The whole Exec must parse: "app %" gives no program, although its first word is sound.
  if (!words || words->empty()) return std::nullopt;
  return words->front().literal();
}

}  // namespace qm
