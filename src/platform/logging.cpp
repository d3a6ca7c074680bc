/*
 * Hands each log record to a replaceable sink or, when none is set, prints it to standard error.
 * Loggers hold just their two labels; the sink and its mutex are shared by the whole process.
 */
#include "platform/logging.h"

#include <cstdio>
#include <mutex>

namespace qm {

namespace {

std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink& currentSink() {
  static LogSink sink;
  return sink;
}

}  // namespace

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::log(LogLevel level, std::string_view message) const {
  LogRecord record{level, subsystem_, category_, std::string(message)};
  // Held while the sink runs, so records arrive one at a time. A sink must not log or call
  // `setLogSink` itself, as the mutex is not recursive.
  std::lock_guard lock(sinkMutex());
  if (auto& sink = currentSink()) {
    sink(record);
    return;
  }
  std::fprintf(stderr, "[%s] %s %s: %s\n", toString(level), subsystem_.c_str(),
               category_.c_str(), record.message.c_str());
}

void setLogSink(LogSink sink) {
  std::lock_guard lock(sinkMutex());
  currentSink() = std::move(sink);
}

const char* toString(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::notice: return "notice";
    case LogLevel::error: return "error";
    case LogLevel::fault: return "fault";
  }
  return "info";
}

}  // namespace qm
