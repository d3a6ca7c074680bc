/*
 * Keeps typed settings in a map guarded by a mutex and, for the file-backed store, mirrors that
 * map to a JSON file. encode and decode translate between a value and its tagged JSON form,
 * recursing through arrays and dictionaries. Opening a FileUserDefaults runs load, which takes
 * over the decoded file as a whole, starts empty when there is none, or hands an unusable one to
 * setAside. From then on set checks the nesting, updates the map under the lock and has saveLocked
 * rewrite the whole file. The typed reads go through the virtual value(), so they work alike for
 * both stores.
 */
#include "platform/user_defaults.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "base/encoding.h"
#include "base/files.h"
#include "base/json.h"
#include "platform/bundle_info.h"
#include "platform/logging.h"
#include "platform/scheduler.h"

namespace qm {

namespace {

// Stored file: {"format": 1, "values": {<key>: <tagged value>, …}}.
constexpr std::int64_t kFileFormat = 1;

Logger logger() { return Logger(BundleInfo::bundleIdentifier(), "UserDefaults"); }

// Wraps a value together with its type tag, since plain JSON could not tell a date from an integer
// or raw bytes from text. Nested items are wrapped the same way: an array holding the integer 7
// becomes {"type": "array", "value": [{"type": "int", "value": 7}]}. decode must accept whatever
// this writes, or the next start sets the file aside.
Json encode(const DefaultsValue& value) {
  Json tagged = Json::object();
  tagged["type"] = toString(value.type());
  switch (value.type()) {
    case DefaultsValueType::boolean: tagged["value"] = *value.boolValue(); break;
    case DefaultsValueType::integer: tagged["value"] = *value.intValue(); break;
    case DefaultsValueType::real: {
      // JSON has no NaN or infinities.
      double number = *value.doubleValue();
      if (std::isnan(number)) {
        tagged["value"] = "nan";
      } else if (std::isinf(number)) {
        tagged["value"] = number > 0 ? "inf" : "-inf";
      } else {
        tagged["value"] = number;
      }
      break;
    }
    case DefaultsValueType::string: tagged["value"] = *value.stringValue(); break;
    // Raw bytes need not be valid text, so they travel as Base64; the "data" tag tells decode to
    // turn them back.
    case DefaultsValueType::data: tagged["value"] = base64Encode(*value.dataValue()); break;
    case DefaultsValueType::date:
      tagged["value"] = value.dateValue()->microsecondsSince1970();
      break;
    case DefaultsValueType::array: {
      Json items = Json::array();
      for (const auto& item : *value.arrayItems()) items.push_back(encode(item));
      tagged["value"] = std::move(items);
      break;
    }
    case DefaultsValueType::dictionary: {
      Json members = Json::object();
      for (const auto& [key, item] : *value.dictionaryMembers()) members[key] = encode(item);
      tagged["value"] = std::move(members);
      break;
    }
  }
  return tagged;
}

// The strict inverse of encode: exactly the two members "type" and "value", with a stored form
// that fits the tag. Anything else gives nullopt, and so does an additional member, so extending
// the tagged form makes files unreadable to this check.
std::optional<DefaultsValue> decode(const Json& tagged) {
  if (!tagged.is_object() || tagged.size() != 2) return std::nullopt;
  auto tag = jsonString(tagged, "type");
  const Json* stored = jsonMember(tagged, "value");
  if (!tag || !stored) return std::nullopt;
  auto type = defaultsValueTypeFromString(*tag);
  if (!type) return std::nullopt;
  switch (*type) {
    case DefaultsValueType::boolean:
      if (auto flag = jsonBool(stored)) return DefaultsValue(*flag);
      return std::nullopt;
    case DefaultsValueType::integer:
      if (auto number = jsonInteger(stored)) return DefaultsValue(*number);
      return std::nullopt;
    case DefaultsValueType::real:
      if (auto number = jsonNumber(stored)) return DefaultsValue(*number);
      // The three texts that encode writes for numbers JSON cannot hold; any other text under this
      // tag is refused.
      if (auto text = jsonString(stored)) {
        if (*text == "nan") return DefaultsValue(std::nan(""));
        if (*text == "inf") return DefaultsValue(HUGE_VAL);
        if (*text == "-inf") return DefaultsValue(-HUGE_VAL);
      }
      return std::nullopt;
    case DefaultsValueType::string:
      if (auto text = jsonString(stored)) return DefaultsValue(std::move(*text));
      return std::nullopt;
    case DefaultsValueType::data:
      if (auto text = jsonString(stored)) {
        if (auto bytes = base64Decode(*text)) return DefaultsValue::data(std::move(*bytes));
      }
      return std::nullopt;
    case DefaultsValueType::date:
      if (auto microseconds = jsonInteger(stored)) {
        return DefaultsValue(Date::fromMicrosecondsSince1970(*microseconds));
      }
      return std::nullopt;
    case DefaultsValueType::array: {
      if (!stored->is_array()) return std::nullopt;
      DefaultsArray items;
      for (const auto& item : *stored) {
        auto decoded = decode(item);
        // One unreadable item fails the whole array, and through the recursion the outermost value
        // too, so no shortened array is ever returned.
        if (!decoded) return std::nullopt;
        items.push_back(std::move(*decoded));
      }
      return DefaultsValue(std::move(items));
    }
    case DefaultsValueType::dictionary: {
      if (!stored->is_object()) return std::nullopt;
      DefaultsDictionary members;
      for (const auto& [key, item] : stored->items()) {
        auto decoded = decode(item);
        if (!decoded) return std::nullopt;
        members.emplace(key, std::move(*decoded));
      }
      return DefaultsValue(std::move(members));
    }
  }
  return std::nullopt;
}

// "20260301T100000Z" for a set-aside file's name.
std::string compactUTCTime(Date date) {
  // Rounds down to whole seconds, also before 1970: -1 microsecond becomes second -1, where a
  // plain cast would cut it to 0.
  auto seconds = static_cast<std::time_t>(
      std::floor(static_cast<double>(date.microsecondsSince1970()) / 1e6));
  std::tm parts{};
  // gmtime_r fails when the year does not fit its field; the set-aside name then carries this word
  // in place of a time.
  if (::gmtime_r(&seconds, &parts) == nullptr) return "unknown";
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

// Renames without ever replacing an existing file; false with errno set otherwise.
bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The kernel checks for an existing target and renames in one step, so no file created in
  // between can be lost, as it could be with a separate check before a plain rename.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  // Only these two errors mean that the flag or the call is unsupported. Others, such as EEXIST,
  // go back to setAside through errno, which decides there whether to try another name.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: link() refuses an existing name as well.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// The keys come out in the map's order, sorted by bytes. The callers hold their mutex while the
// map is walked.
std::vector<std::string> keysOf(const DefaultsDictionary& values) {
  std::vector<std::string> keys;
  keys.reserve(values.size());
  for (const auto& entry : values) keys.push_back(entry.first);
  return keys;
}

// The gate both set() methods pass before they lock or change anything, so a refusal leaves the
// store as it was. A depth of 64 still passes and 65 is refused. The log names the key but not the
// value.
bool acceptable(std::string_view key, const DefaultsValue& value) {
  if (value.depth() <= UserDefaults::kMaxNesting) return true;
  logger().error("Refused to store a value nested deeper than " +
                 std::to_string(UserDefaults::kMaxNesting) + " levels under key " +
                 std::string(key));
  return false;
}

}  // namespace

// These tags are written to disk: changing one makes existing files that contain it fail to
// decode.
std::string toString(DefaultsValueType type) {
  switch (type) {
    case DefaultsValueType::boolean: return "bool";
    case DefaultsValueType::integer: return "int";
    case DefaultsValueType::real: return "double";
    case DefaultsValueType::string: return "string";
    case DefaultsValueType::data: return "data";
    case DefaultsValueType::date: return "date";
    case DefaultsValueType::array: return "array";
    case DefaultsValueType::dictionary: return "dictionary";
  }
  return "string";
}

// Searches by way of toString, so the spelling of each tag lives in one place. A new type must
// also be added to this list, otherwise its values can be saved but not loaded. Matching is exact,
// including case.
std::optional<DefaultsValueType> defaultsValueTypeFromString(std::string_view text) {
  for (auto type : {DefaultsValueType::boolean, DefaultsValueType::integer,
                    DefaultsValueType::real, DefaultsValueType::string, DefaultsValueType::data,
                    DefaultsValueType::date, DefaultsValueType::array,
                    DefaultsValueType::dictionary}) {
    if (toString(type) == text) return type;
  }
  return std::nullopt;
}

// Unwraps the bytes from DefaultsData; the generic get() would return the wrapper instead of a
// string.
std::optional<std::string> DefaultsValue::dataValue() const {
  if (const auto* data = std::get_if<DefaultsData>(&storage_)) return data->bytes;
  return std::nullopt;
}

// The pointer leads into this value's own map, so it is valid only while this value lives and the
// member is not erased.
const DefaultsValue* DefaultsValue::member(std::string_view key) const {
  const DefaultsDictionary* members = dictionaryMembers();
  if (!members) return nullptr;
  auto it = members->find(std::string(key));
  return it == members->end() ? nullptr : &it->second;
}

// Takes the deepest child and adds one: a dictionary holding an array of integers has depth 3. An
// empty array or dictionary counts 1, like a scalar.
std::size_t DefaultsValue::depth() const {
  std::size_t deepest = 0;
  if (const auto* items = arrayItems()) {
    for (const auto& item : *items) deepest = std::max(deepest, item.depth());
  } else if (const auto* members = dictionaryMembers()) {
    for (const auto& entry : *members) deepest = std::max(deepest, entry.second.depth());
  }
  return deepest + 1;
}

// MARK: - Typed reads

std::optional<bool> UserDefaults::boolValue(std::string_view key) const {
  auto stored = value(key);
  return stored ? stored->boolValue() : std::nullopt;
}

// As in the other typed reads, value() returns a copy made under the store's lock, so no lock is
// needed here and later changes do not show in the result.
std::optional<std::int64_t> UserDefaults::intValue(std::string_view key) const {
  auto stored = value(key);
  return stored ? stored->intValue() : std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(std::string_view key) const {
  auto stored = value(key);
  return stored ? stored->doubleValue() : std::nullopt;
}

std::optional<std::string> UserDefaults::stringValue(std::string_view key) const {
  auto stored = value(key);
  return stored ? stored->stringValue() : std::nullopt;
}

std::optional<std::string> UserDefaults::dataValue(std::string_view key) const {
  auto stored = value(key);
  return stored ? stored->dataValue() : std::nullopt;
}

std::optional<Date> UserDefaults::dateValue(std::string_view key) const {
  auto stored = value(key);
  return stored ? stored->dateValue() : std::nullopt;
}

std::optional<DefaultsArray> UserDefaults::arrayValue(std::string_view key) const {
  auto stored = value(key);
  return stored ? stored->arrayValue() : std::nullopt;
}

std::optional<DefaultsDictionary> UserDefaults::dictionaryValue(std::string_view key) const {
  auto stored = value(key);
  return stored ? stored->dictionaryValue() : std::nullopt;
}

// MARK: - In memory

std::optional<DefaultsValue> InMemoryUserDefaults::value(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(std::string(key));
  if (found == values_.end()) return std::nullopt;
  // The copy is made before the lock is released; a reference into the map could be invalidated by
  // another thread's set or remove.
  return found->second;
}

void InMemoryUserDefaults::set(std::string_view key, DefaultsValue value) {
  if (!acceptable(key, value)) return;
  std::lock_guard lock(mutex_);
  // operator[] would not compile here, because DefaultsValue has no default constructor.
  values_.insert_or_assign(std::string(key), std::move(value));
}

void InMemoryUserDefaults::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  values_.erase(std::string(key));
}

std::vector<std::string> InMemoryUserDefaults::keys() const {
  std::lock_guard lock(mutex_);
  return keysOf(values_);
}

// MARK: - File

FileUserDefaults::FileUserDefaults() : FileUserDefaults(defaultPath()) {}

FileUserDefaults::FileUserDefaults(std::filesystem::path path)
    : FileUserDefaults(std::move(path), SystemClock::shared()) {}

FileUserDefaults::FileUserDefaults(std::filesystem::path path, const Clock& clock)
    : path_(std::move(path)) {
  // Runs without the mutex, as no other thread can know the object yet. The clock is used only
  // during this call and is not kept.
  load(clock);
}

std::filesystem::path FileUserDefaults::defaultPath() {
  return configHomeDirectory() / "quillmere" / "defaults.json";
}

void FileUserDefaults::load(const Clock& clock) {
  auto read = readFileCapped(path_, kMaxFileSize);
  if (!read) {
    if (read.notFound) return;  // first run
    setAside(read.tooLarge ? "the file is larger than " + std::to_string(kMaxFileSize) + " bytes"
                           : "the file cannot be read: " + read.error,
             clock);
    return;
  }
  auto parsed = parseJson(*read.contents);
  if (!parsed) {
    setAside("the file is not valid JSON: " + parsed.error, clock);
    return;
  }
  const Json& root = *parsed.value;
  const Json* values = jsonObject(root, "values");
  // A missing "format" is refused as well, because an empty optional never equals kFileFormat.
  if (!root.is_object() || jsonInteger(root, "format") != kFileFormat || !values) {
    setAside("the file is not a defaults file of a known format", clock);
    return;
  }
  // Entries gather in a local map first, so a bad one in the middle leaves values_ empty rather
  // than half filled. The file is then set aside whole, with its readable entries still in it.
  DefaultsDictionary loaded;
  for (const auto& [key, tagged] : values->items()) {
    auto decoded = decode(tagged);
    if (!decoded) {
      setAside("the value of key " + key + " cannot be read", clock);
      return;
    }
    loaded.emplace(key, std::move(*decoded));
  }
  values_ = std::move(loaded);
}

// Moves the unusable file out of the way so that later saves cannot destroy it, and records the
// outcome for loadProblem(). After a successful move the store stays writable, and the next change
// creates a new file at path_.
void FileUserDefaults::setAside(const std::string& reason, const Clock& clock) {
  DefaultsLoadProblem problem{reason, std::nullopt};
  std::string base = path_.string() + ".corrupt-" + compactUTCTime(clock.now());
  int error = 0;
  // Two set-asides within one second would share a name, so a taken name gets a suffix: base, then
  // base-2, up to base-100. Only EEXIST is worth another try; other errors would not change with
  // the name.
  for (int attempt = 1; attempt <= 100; ++attempt) {
    std::filesystem::path candidate = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    if (renameNoReplace(path_, candidate)) {
      problem.setAsidePath = candidate;
      break;
    }
    // Saved at once, because later calls may overwrite errno before the message below uses it.
    error = errno;
    if (error != EEXIST) break;
  }
  if (problem.setAsidePath) {
    logger().error("User defaults at " + path_.string() + " were unusable (" + reason +
                   "); moved them to " + problem.setAsidePath->string() + " and started empty");
  } else {
    // Never write over a file that could not be moved: keep changes in memory only.
    writable_ = false;
    logger().error("User defaults at " + path_.string() + " were unusable (" + reason +
                   ") and could not be moved aside (" + std::strerror(error) +
                   "); changes will not be saved");
  }
  loadProblem_ = std::move(problem);
}

std::optional<DefaultsValue> FileUserDefaults::value(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(std::string(key));
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

// The lock is held through the file write, so files are written in the order of the changes;
// readers wait meanwhile. A failed write is only logged, and the caller is not told.
void FileUserDefaults::set(std::string_view key, DefaultsValue value) {
  if (!acceptable(key, value)) return;
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(key), std::move(value));
  saveLocked();
}

void FileUserDefaults::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  // Removing an absent key changes nothing, so the file is not rewritten.
  if (values_.erase(std::string(key)) == 0) return;
  saveLocked();
}

std::vector<std::string> FileUserDefaults::keys() const {
  std::lock_guard lock(mutex_);
  return keysOf(values_);
}

// The caller must hold mutex_, which is not recursive, so this must not lock it again. The whole
// map is written each time, which is why one successful save also makes up for earlier failed
// ones.
void FileUserDefaults::saveLocked() {
  if (!writable_) return;
  Json values = Json::object();
  for (const auto& [key, value] : values_) values[key] = encode(value);
  Json root = Json::object();
  root["format"] = kFileFormat;
  root["values"] = std::move(values);
  std::string error;
  auto folder = path_.parent_path();
  // A bare file name has no parent folder to create. If creating the folder fails, the write is
  // not attempted and `error` keeps the folder's message.
  if ((!folder.empty() && !createPrivateDirectory(folder, &error)) ||
      !writeFileAtomically(path_, dumpJson(root, 2) + "\n", 0600, &error)) {
    // The value stays in memory; the next successful write stores it too.
    logger().error("Cannot save user defaults: " + error);
  }
}

}  // namespace qm
