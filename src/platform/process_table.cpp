// ProcessTable::system(): process facts read from /proc. Every read tolerates the process ending
// between two calls: a vanished process gives absent or empty values, never an error.

#include "platform/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <mutex>
#include <string_view>

namespace qm {

namespace {

// /proc files are small; the caps only guard against surprises.
constexpr std::size_t kStatFileCap = 64 * 1024;
constexpr std::size_t kSystemStatCap = 4 * 1024 * 1024;
constexpr std::size_t kChildrenFileCap = 4 * 1024 * 1024;
constexpr std::size_t kFdInfoCap = 64 * 1024;

// Reads a /proc file, whose reported size is 0, by reading until end of file.
std::optional<std::string> readProcFile(const std::string& path, std::size_t cap) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string contents;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    if (contents.size() + static_cast<std::size_t>(n) > cap) {
      ::close(fd);
      return std::nullopt;
    }
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return contents;
}

std::optional<std::string> readLink(const std::string& path) {
  std::string target(256, '\0');
  while (true) {
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    if (target.size() >= 64 * 1024) return std::nullopt;
    target.resize(target.size() * 2);
  }
}

template <typename Integer>
std::optional<Integer> parseInteger(std::string_view text, int base = 10) {
  Integer value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

std::string_view trimmedAscii(std::string_view text) {
  auto start = text.find_first_not_of(" \t\n");
  if (start == std::string_view::npos) return {};
  auto end = text.find_last_not_of(" \t\n");
  return text.substr(start, end - start + 1);
}

std::string procPath(pid_t pid) { return "/proc/" + std::to_string(pid); }

// The fields of /proc/<pid>/stat after the command name. The name is in parentheses and may
// itself hold spaces and parentheses, so the fields start after the last ')'. Index 0 is field 3
// (state) of proc(5).
struct StatFields {
  std::vector<std::string_view> fields;
  std::string text;  // owns the views

  std::optional<std::string_view> field(int procFieldNumber) const {
    auto index = static_cast<std::size_t>(procFieldNumber - 3);
    if (procFieldNumber < 3 || index >= fields.size()) return std::nullopt;
    return fields[index];
  }
};

// /proc/<pid>/stat is one line the kernel writes in a single piece, so one read that leaves room
// in the buffer has all of it; a longer one is read to its end.
std::optional<std::string> readStatText(pid_t pid) {
  const std::string path = procPath(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 0) return std::nullopt;
  if (static_cast<std::size_t>(n) < sizeof buffer) {
    return std::string(buffer, static_cast<std::size_t>(n));
  }
  return readProcFile(path, kStatFileCap);
}

std::optional<StatFields> readStat(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto text = readStatText(pid);
  if (!text) return std::nullopt;
  StatFields result;
  result.text = std::move(*text);
  auto close = result.text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest(result.text);
  rest.remove_prefix(close + 1);
  while (!rest.empty()) {
    auto start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    auto end = rest.find_first_of(" \n");
    result.fields.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  if (result.fields.empty()) return std::nullopt;
  return result;
}

// Boot time in seconds since 1970, read once: the kernel recomputes "btime" from the wall clock,
// so a clock step would otherwise shift every process's start time between two reads.
std::optional<std::uint64_t> bootTime() {
  static std::once_flag once;
  static std::optional<std::uint64_t> value;
  std::call_once(once, [] {
    auto text = readProcFile("/proc/stat", kSystemStatCap);
    if (!text) return;
    std::string_view rest(*text);
    while (!rest.empty()) {
      auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (line.substr(0, 6) == "btime ") {
        value = parseInteger<std::uint64_t>(trimmedAscii(line.substr(6)));
        return;
      }
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  });
  return value;
}

// Character devices under /dev by device number, for terminals other than pseudo-terminals.
std::optional<std::string> deviceNameInDev(dev_t device) {
  DIR* dir = ::opendir("/dev");
  if (!dir) return std::nullopt;
  std::vector<std::string> matches;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    std::string path = "/dev/" + name;
    if (::lstat(path.c_str(), &info) != 0) continue;
    if (S_ISCHR(info.st_mode) && info.st_rdev == device) matches.push_back(std::move(path));
  }
  ::closedir(dir);
  if (matches.empty()) return std::nullopt;
  // Prefer a terminal name; otherwise the first name in order, so the answer is stable.
  std::sort(matches.begin(), matches.end());
  auto tty = std::find_if(matches.begin(), matches.end(),
                          [](const std::string& path) { return path.rfind("/dev/tty", 0) == 0; });
  return tty != matches.end() ? *tty : matches.front();
}

// Entry names of `directory` that are non-negative decimal numbers (process ids, descriptors).
std::vector<pid_t> numericEntries(const std::string& directory) {
  std::vector<pid_t> result;
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) return result;
  while (dirent* entry = ::readdir(dir)) {
    if (auto value = parseInteger<pid_t>(entry->d_name); value && *value >= 0) {
      result.push_back(*value);
    }
  }
  ::closedir(dir);
  std::sort(result.begin(), result.end());
  return result;
}

// A zombie has ended; only its exit status is left for its parent.
bool isEnded(const StatFields& stat) {
  auto state = stat.field(3);
  return !state || *state == "Z" || *state == "X";
}

std::optional<ProcessStartTime> startTimeOf(const StatFields& stat) {
  auto startField = stat.field(22);
  if (!startField) return std::nullopt;
  auto ticks = parseInteger<std::uint64_t>(*startField);
  auto boot = bootTime();
  long hz = ::sysconf(_SC_CLK_TCK);
  if (!ticks || !boot || hz <= 0) return std::nullopt;
  auto perSecond = static_cast<std::uint64_t>(hz);
  ProcessStartTime result;
  result.seconds = *boot + *ticks / perSecond;
  result.microseconds = (*ticks % perSecond) * 1000000 / perSecond;
  result.ticksSinceBoot = *ticks;
  return result;
}

std::optional<std::string> terminalOf(const StatFields& stat) {
  auto field = stat.field(7);
  if (!field) return std::nullopt;
  auto ttyNumber = parseInteger<std::int64_t>(*field);
  if (!ttyNumber || *ttyNumber <= 0) return std::nullopt;
  auto encoded = static_cast<std::uint32_t>(*ttyNumber);
  unsigned major = (encoded >> 8) & 0xfff;
  unsigned minor = (encoded & 0xff) | ((encoded >> 12) & 0xfff00);
  // Unix98 pseudo-terminal slaves use majors 136 to 143; the number spans them.
  if (major >= 136 && major <= 143) {
    return "/dev/pts/" + std::to_string((major - 136) * 256 + minor);
  }
  return deviceNameInDev(makedev(major, minor));
}

class LinuxProcessTable final : public ProcessTable {
 public:
  bool isAlive(pid_t pid) const override {
    // kill() with pid 0 or a negative pid addresses process groups, never one process.
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    auto stat = readStat(pid);
    return !stat || !isEnded(*stat);
  }

  std::optional<ProcessStartTime> startTime(pid_t pid) const override {
    auto stat = readStat(pid);
    if (!stat || isEnded(*stat)) return std::nullopt;
    return startTimeOf(*stat);
  }

  std::optional<std::string> controllingTerminal(pid_t pid) const override {
    auto stat = readStat(pid);
    if (!stat) return std::nullopt;
    return terminalOf(*stat);
  }

  std::optional<ProcessRecord> record(pid_t pid) const override {
    if (pid <= 0) return std::nullopt;
    auto stat = readStat(pid);
    if (!stat) {
      // /proc may hide a process that still lives (another mount's view, say); it then lives
      // without facts, as `isAlive` would judge it.
      if (::kill(pid, 0) != 0 && errno != EPERM) return std::nullopt;
      return ProcessRecord{};
    }
    if (isEnded(*stat)) return std::nullopt;
    return ProcessRecord{startTimeOf(*stat), terminalOf(*stat)};
  }

  std::optional<std::filesystem::path> executablePath(pid_t pid) const override {
    if (pid <= 0) return std::nullopt;
    auto target = readLink(procPath(pid) + "/exe");
    if (!target || target->empty()) return std::nullopt;
    // The kernel marks a replaced or removed executable; the path it was started from is what
    // callers compare against.
    constexpr std::string_view deleted = " (deleted)";
    if (target->size() > deleted.size() &&
        std::string_view(*target).substr(target->size() - deleted.size()) == deleted) {
      target->resize(target->size() - deleted.size());
    }
    return std::filesystem::path(*target);
  }

  std::vector<pid_t> children(pid_t pid) const override {
    std::vector<pid_t> result;
    if (pid <= 0) return result;
    auto tasks = numericEntries(procPath(pid) + "/task");
    if (tasks.empty()) return result;  // the process is gone
    bool listed = false;
    for (pid_t task : tasks) {
      auto text = readProcFile(procPath(pid) + "/task/" + std::to_string(task) + "/children",
                               kChildrenFileCap);
      if (!text) continue;
      listed = true;
      std::string_view rest(*text);
      while (!rest.empty()) {
        auto start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        auto end = rest.find_first_of(" \n");
        if (auto child = parseInteger<pid_t>(rest.substr(0, end))) result.push_back(*child);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
      }
    }
    // Kernels built without the children files: find the processes whose parent is `pid`.
    if (!listed) {
      for (pid_t candidate : numericEntries("/proc")) {
        auto stat = readStat(candidate);
        if (!stat) continue;
        auto parent = stat->field(4);
        if (parent && parseInteger<pid_t>(*parent) == pid) result.push_back(candidate);
      }
    }
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
  }

  std::optional<pid_t> parent(pid_t pid) const override {
    auto stat = readStat(pid);
    if (!stat) return std::nullopt;
    auto field = stat->field(4);
    if (!field) return std::nullopt;
    auto value = parseInteger<pid_t>(*field);
    if (!value || *value < 0) return std::nullopt;
    return value;
  }

  std::vector<OpenFile> openFiles(pid_t pid) const override {
    std::vector<OpenFile> result;
    if (pid <= 0) return result;
    std::string base = procPath(pid);
    for (pid_t fd : numericEntries(base + "/fd")) {
      std::string fdText = std::to_string(fd);
      auto target = readLink(base + "/fd/" + fdText);
      if (!target) continue;
      struct stat info {};
      if (::stat((base + "/fd/" + fdText).c_str(), &info) != 0) continue;
      auto fdInfo = readProcFile(base + "/fdinfo/" + fdText, kFdInfoCap);
      if (!fdInfo) continue;
      auto flags = fdInfoFlags(*fdInfo);
      if (!flags) continue;
      OpenFile file;
      file.fd = fd;
      file.path = *target;
      switch (*flags & O_ACCMODE) {
        case O_WRONLY: file.access = FileAccessMode::writeOnly; break;
        case O_RDWR: file.access = FileAccessMode::readWrite; break;
        default: file.access = FileAccessMode::readOnly; break;
      }
      file.device = static_cast<std::uint64_t>(info.st_dev);
      file.inode = static_cast<std::uint64_t>(info.st_ino);
      file.regularFile = S_ISREG(info.st_mode);
      result.push_back(std::move(file));
    }
    return result;
  }

  std::optional<uid_t> owner(pid_t pid) const override {
    if (pid <= 0) return std::nullopt;
    struct stat info {};
    if (::stat(procPath(pid).c_str(), &info) != 0) return std::nullopt;
    return info.st_uid;
  }

  std::vector<pid_t> allProcesses() const override { return numericEntries("/proc"); }

  std::optional<PidDomain> pidDomain() const override {
    // Neither the machine id nor our pid namespace changes while we run.
    static const std::optional<PidDomain> domain = []() -> std::optional<PidDomain> {
      std::optional<std::string> machineID;
      for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        if (auto text = readProcFile(path, kStatFileCap)) {
          if (auto id = trimmedAscii(*text); !id.empty()) {
            machineID = std::string(id);
            break;
          }
        }
      }
      auto pidNamespace = readLink("/proc/self/ns/pid");
      if (!machineID || !pidNamespace || pidNamespace->empty()) return std::nullopt;
      return PidDomain{*machineID, *pidNamespace};
    }();
    return domain;
  }

 private:
  // The "flags:" line of /proc/<pid>/fdinfo/<fd>, written in octal.
  static std::optional<unsigned> fdInfoFlags(std::string_view text) {
    while (!text.empty()) {
      auto end = text.find('\n');
      std::string_view line = text.substr(0, end);
      if (line.substr(0, 6) == "flags:") {
        return parseInteger<unsigned>(trimmedAscii(line.substr(6)), 8);
      }
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
    return std::nullopt;
  }
};

}  // namespace

std::optional<PidDomain> PidDomain::parse(std::string_view text) {
  constexpr std::string_view kPrefix = "linux:";
  constexpr std::string_view kNamespacePrefix = ":pid:[";
  if (text.substr(0, kPrefix.size()) != kPrefix || text.empty() || text.back() != ']') {
    return std::nullopt;
  }
  text.remove_prefix(kPrefix.size());
  auto split = text.find(kNamespacePrefix);
  if (split == 0 || split == std::string_view::npos) return std::nullopt;
  std::string_view inode = text.substr(split + kNamespacePrefix.size());
  inode.remove_suffix(1);
  if (!parseInteger<std::uint64_t>(inode)) return std::nullopt;
  return PidDomain{std::string(text.substr(0, split)), std::string(text.substr(split + 1))};
}

std::optional<ProcessRecord> ProcessTable::record(pid_t pid) const {
  if (!isAlive(pid)) return std::nullopt;
  return ProcessRecord{startTime(pid), controllingTerminal(pid)};
}

const ProcessTable& ProcessTable::system() {
  static const LinuxProcessTable table;
  return table;
}

}  // namespace qm
