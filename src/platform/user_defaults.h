#pragma once
// The user defaults: a typed key-value store for settings and small saved records. Every value
// keeps its type: a stored "yes" text is not a Boolean, the integer 1 is neither true nor 1.0.
// Keys are arbitrary texts ("claude.lastDesktopUsage.<Base64>" holds "/", "+" and "=").
// Implementations are safe to use from several threads.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/date.h"

namespace qm {

class Clock;
class DefaultsValue;

using DefaultsArray = std::vector<DefaultsValue>;
using DefaultsDictionary = std::map<std::string, DefaultsValue>;

// Raw bytes, kept apart from texts.
struct DefaultsData {
  std::string bytes;
  friend bool operator==(const DefaultsData&, const DefaultsData&) = default;
};

enum class DefaultsValueType { boolean, integer, real, string, data, date, array, dictionary };

// The tags of the stored form: "bool", "int", "double", "string", "data", "date", "array",
// "dictionary".
std::string toString(DefaultsValueType type);
std::optional<DefaultsValueType> defaultsValueTypeFromString(std::string_view text);

class DefaultsValue {
 public:
  DefaultsValue(bool value) : storage_(value) {}
  DefaultsValue(int value) : storage_(static_cast<std::int64_t>(value)) {}
  DefaultsValue(long value) : storage_(static_cast<std::int64_t>(value)) {}
  DefaultsValue(long long value) : storage_(static_cast<std::int64_t>(value)) {}
  DefaultsValue(double value) : storage_(value) {}
  DefaultsValue(std::string value) : storage_(std::move(value)) {}
  DefaultsValue(std::string_view value) : storage_(std::string(value)) {}
  DefaultsValue(const char* value) : storage_(std::string(value)) {}
  DefaultsValue(DefaultsData value) : storage_(std::move(value)) {}
  DefaultsValue(Date value) : storage_(value) {}
  DefaultsValue(DefaultsArray value) : storage_(std::move(value)) {}
  DefaultsValue(DefaultsDictionary value) : storage_(std::move(value)) {}

  static DefaultsValue data(std::string bytes) { return DefaultsData{std::move(bytes)}; }

  DefaultsValueType type() const { return static_cast<DefaultsValueType>(storage_.index()); }

  // Exact-type reads: absent when the value has another type.
  std::optional<bool> boolValue() const { return get<bool>(); }
  std::optional<std::int64_t> intValue() const { return get<std::int64_t>(); }
  std::optional<double> doubleValue() const { return get<double>(); }
  std::optional<std::string> stringValue() const { return get<std::string>(); }
  std::optional<std::string> dataValue() const;
  std::optional<Date> dateValue() const { return get<Date>(); }
  std::optional<DefaultsArray> arrayValue() const { return get<DefaultsArray>(); }
  std::optional<DefaultsDictionary> dictionaryValue() const { return get<DefaultsDictionary>(); }

  // The contents in place, without a copy; null when the value has another type.
  const DefaultsArray* arrayItems() const { return std::get_if<DefaultsArray>(&storage_); }
  const DefaultsDictionary* dictionaryMembers() const {
    return std::get_if<DefaultsDictionary>(&storage_);
  }
  // The member `key` of a dictionary, in place; null when absent or when this is no dictionary.
  const DefaultsValue* member(std::string_view key) const;

  // Nesting depth: 1 for a scalar, one more for each level of arrays and dictionaries.
  std::size_t depth() const;

  friend bool operator==(const DefaultsValue&, const DefaultsValue&) = default;

 private:
  template <typename T>
  std::optional<T> get() const {
    if (const T* value = std::get_if<T>(&storage_)) return *value;
    return std::nullopt;
  }

  // Alternatives in the order of DefaultsValueType.
  std::variant<bool, std::int64_t, double, std::string, DefaultsData, Date, DefaultsArray,
               DefaultsDictionary>
      storage_;
};

class UserDefaults {
 public:
  // Values nested deeper than this are refused: the stored file must stay readable.
  static constexpr std::size_t kMaxNesting = 64;

  virtual ~UserDefaults() = default;

  virtual std::optional<DefaultsValue> value(std::string_view key) const = 0;
  // Stores `value` under `key`, replacing any value of any type. A value nested deeper than
  // kMaxNesting is refused (logged; the old value stays).
  virtual void set(std::string_view key, DefaultsValue value) = 0;
  virtual void remove(std::string_view key) = 0;
  // Every key present now, in byte order.
  virtual std::vector<std::string> keys() const = 0;

  // Typed reads: absent when the key is missing or holds another type.
  std::optional<bool> boolValue(std::string_view key) const;
  std::optional<std::int64_t> intValue(std::string_view key) const;
  std::optional<double> doubleValue(std::string_view key) const;
  std::optional<std::string> stringValue(std::string_view key) const;
  std::optional<std::string> dataValue(std::string_view key) const;
  std::optional<Date> dateValue(std::string_view key) const;
  std::optional<DefaultsArray> arrayValue(std::string_view key) const;
  std::optional<DefaultsDictionary> dictionaryValue(std::string_view key) const;
};

// A store that lives only in memory: for tests and for processes that must not persist.
class InMemoryUserDefaults final : public UserDefaults {
 public:
  InMemoryUserDefaults() = default;
  explicit InMemoryUserDefaults(DefaultsDictionary values) : values_(std::move(values)) {}

  std::optional<DefaultsValue> value(std::string_view key) const override;
  void set(std::string_view key, DefaultsValue value) override;
  void remove(std::string_view key) override;
  std::vector<std::string> keys() const override;

 private:
  mutable std::mutex mutex_;
  DefaultsDictionary values_;
};

// Why the stored file could not be used when the store was opened.
struct DefaultsLoadProblem {
  std::string reason;
  // Where the unusable file now lies; absent when it could not be moved, in which case the
  // store keeps changes in memory only and never writes over that file.
  std::optional<std::filesystem::path> setAsidePath;
};

// The user's persistent store: one JSON file, by default
// $XDG_CONFIG_HOME/quillmere/defaults.json (~/.config/quillmere/defaults.json). Each change is
// written at once, atomically, mode 0600, in a folder created 0700. An unreadable or corrupt file
// is renamed to "defaults.json.corrupt-<UTC time>" (never overwritten) and the store starts empty.
class FileUserDefaults final : public UserDefaults {
 public:
  // Larger files are treated as unreadable.
  static constexpr std::size_t kMaxFileSize = 16 * 1024 * 1024;

  // Opens the store at the default location.
  FileUserDefaults();
  // Opens the store at `path`; `clock` names a set-aside file and must outlive the constructor.
  explicit FileUserDefaults(std::filesystem::path path);
  FileUserDefaults(std::filesystem::path path, const Clock& clock);

  static std::filesystem::path defaultPath();

  std::optional<DefaultsValue> value(std::string_view key) const override;
  void set(std::string_view key, DefaultsValue value) override;
  void remove(std::string_view key) override;
  std::vector<std::string> keys() const override;

  const std::filesystem::path& path() const { return path_; }
  const std::optional<DefaultsLoadProblem>& loadProblem() const { return loadProblem_; }

 private:
  void load(const Clock& clock);
  void setAside(const std::string& reason, const Clock& clock);
  void saveLocked();

  std::filesystem::path path_;
  std::optional<DefaultsLoadProblem> loadProblem_;
  bool writable_ = true;
  mutable std::mutex mutex_;
  DefaultsDictionary values_;
};

}  // namespace qm
