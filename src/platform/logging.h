#pragma once
// Logging with a subsystem and a category, like "com.vantlow.Quillmere.Browser" / "publisher".
// Lines go to standard error (the journal collects it for a desktop session); tests capture them.

#include <functional>
#include <string>
#include <string_view>

namespace qm {

enum class LogLevel { debug, info, notice, error, fault };

class Logger {
 public:
  Logger(std::string subsystem, std::string category);
  void debug(std::string_view message) const { log(LogLevel::debug, message); }
  void info(std::string_view message) const { log(LogLevel::info, message); }
  void notice(std::string_view message) const { log(LogLevel::notice, message); }
  void error(std::string_view message) const { log(LogLevel::error, message); }
  void fault(std::string_view message) const { log(LogLevel::fault, message); }
  void log(LogLevel level, std::string_view message) const;

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

 private:
  std::string subsystem_;
  std::string category_;
};

struct LogRecord {
  LogLevel level;
  std::string subsystem;
  std::string category;
  std::string message;
};

// Replaces where log records go (for tests); an empty function restores standard error.
// Thread-safe.
using LogSink = std::function<void(const LogRecord&)>;
void setLogSink(LogSink sink);

const char* toString(LogLevel level);

}  // namespace qm
