/*
 * Carries out what machine_ decides. Polls, resets, child output and failed starts are passed to
 * the machine as events, and the effects it returns go to apply, which stops or starts the child.
 * Output comes back through the handler given in launch and ends in apply again, so one child's
 * output can lead to the start of the next. process_ and workingDirectory_ belong to the same run:
 * launch sets both and stopProcess clears both.
 */
#include "usage/usage_limit_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/files.h"
#include "base/uuid.h"
#include "platform/bundle_info.h"
#include "platform/logging.h"
#include "usage/usage_tool_lookup.h"

namespace qm {

namespace {

// Built on first use, so it does not depend on the initialization order of statics in other
// translation units.
const Logger& logger() {
  static const Logger instance(BundleInfo::bundleIdentifier(), "Usage");
  return instance;
}

ProcessEnvironment profileEnvironment(UsageLimitProbeProvider provider,
                                      ProcessEnvironment environment,
                                      const std::optional<UsageProfile>& profile) {
  if (!profile) return environment;
  const std::string folder = normalizedPath(profile->directory).string();
  if (provider == UsageLimitProbeProvider::claude) {
    environment["CLAUDE_CONFIG_DIR"] = folder;
  } else {
    environment["CODEX_HOME"] = folder;
    // An inherited value would otherwise still reach the child beside the profile's own
    // CODEX_HOME.
    environment.erase("CODEX_SQLITE_HOME");
  }
  return environment;
}

// The last component of the profile's folder: "/home/me/.claude-work" gives ".claude-work".
std::optional<std::string> profileNameOf(const std::optional<UsageProfile>& profile) {
  if (!profile) return std::nullopt;
  return normalizedPath(profile->directory).filename().string();
}

// A new folder only we can enter, directly in the temporary directory (no parents are made).
std::optional<std::filesystem::path> createRunFolder(std::string* error) {
  std::error_code code;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(code);
  if (code) {
    *error = "no temporary directory: " + code.message();
    return std::nullopt;
  }
  std::filesystem::path folder = temporary / ("quillmere-usage-" + Uuid::random().text());
  // mkdir fails when the name already exists, even as a link, so a folder made by someone else is
  // never taken over.
  if (::mkdir(folder.c_str(), 0700) != 0) {
    *error = "cannot create " + folder.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // The umask may have taken bits away; set exactly 0700 on the folder just made, never through
  // a link.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // fchmod is not subject to the umask. With a umask of 0200, for example, mkdir would have left
  // 0500, a folder the child could not write to.
  const bool privateMode = fd >= 0 && ::fchmod(fd, 0700) == 0;
  if (fd >= 0) ::close(fd);
  if (!privateMode) {
    *error = "cannot secure " + folder.string() + ": " + std::strerror(errno);
    std::filesystem::remove_all(folder, code);
    return std::nullopt;
  }
  return folder;
}

}  // namespace

std::unique_ptr<UsageLimitProbe> UsageLimitProbe::make(Provider provider,
                                                       const std::filesystem::path& home,
                                                       ProcessEnvironment environment,
                                                       const std::optional<UsageProfile>& profile,
                                                       UserDefaults& defaults,
                                                       const Clock& clock) {
  // The lookup reads the environment as the caller gave it, before it is moved into the probe and
  // changed for the profile.
  auto executable = firstExecutable(usageToolCandidates(provider, home, environment));
  if (!executable) return nullptr;
  return std::make_unique<UsageLimitProbe>(provider, std::move(*executable),
                                           std::move(environment), profile, defaults, clock);
}

UsageLimitProbe::UsageLimitProbe(Provider provider, std::filesystem::path executable,
                                 ProcessEnvironment environment,
                                 const std::optional<UsageProfile>& profile,
                                 UserDefaults& defaults, const Clock& clock)
    : machine_(provider,
               usageProbeSourceID(provider, profile ? std::optional(profile->directory)
                                                    : std::nullopt),
               profileNameOf(profile), defaults),
      executable_(std::move(executable)),
      environment_(profileEnvironment(provider, std::move(environment), profile)),
      clock_(clock) {}

// Destroying the members alone would end the child but leave its folder on disk.
UsageLimitProbe::~UsageLimitProbe() { stopProcess(); }

void UsageLimitProbe::poll(Date now) { apply(machine_.poll(now)); }

std::optional<ProviderUsageAccount> UsageLimitProbe::currentAccount(Date now) const {
  return machine_.currentAccount(now);
}

void UsageLimitProbe::reset(std::optional<ProviderUsageAccount> account) {
  apply(machine_.reset(std::move(account)));
}

void UsageLimitProbe::terminateProcess() { apply(machine_.terminateProcess()); }

std::optional<pid_t> UsageLimitProbe::processID() const {
  if (!process_) return std::nullopt;
  return process_->pid();
}

// Terminate comes first because one set of effects can hold both, as between Claude's two steps;
// the other way round would kill the child just started. This can run inside the output handler of
// the very process that stopProcess destroys, so the handler must touch nothing after apply
// returns.
void UsageLimitProbe::apply(UsageProbeMachine::Effects effects) {
  if (effects.terminate) stopProcess();
  // The recursion ends after one level: launchFailed can ask for a stop but never for another
  // launch.
  if (effects.launch && !launch(*effects.launch)) {
    apply(machine_.launchFailed(clock_.now()));
  }
}

// False can leave a live child and its folder behind. The caller must then report launchFailed,
// whose terminate effect removes both.
bool UsageLimitProbe::launch(const UsageProbeMachine::Command& command) {
  stopProcess();  // one process at a time, whatever happened before
  std::string error;
  workingDirectory_ = createRunFolder(&error);
  if (workingDirectory_) {
    ProcessEnvironment childEnvironment = environment_;
    // An inherited PWD would name a different directory from the one the child starts in.
    childEnvironment["PWD"] = workingDirectory_->string();
    childEnvironment.erase("OLDPWD");
    childEnvironment.erase("INIT_CWD");
    process_ = PipedProcess::start(
        {executable_, command.arguments, std::move(childEnvironment), *workingDirectory_},
        [this](std::string_view data) { apply(machine_.handleOutput(data, clock_.now())); },
        &error);
  }
  // Also covers a failed createRunFolder: process_ is still null from stopProcess above, and error
  // holds that reason.
  if (!process_) {
    logger().error("Cannot start " + executable_.string() + ": " + error);
    return false;
  }
  // The machine's lines carry no line feed, so it is added here. Claude's authentication command
  // has no lines and skips the loop.
  for (const auto& line : command.requestLines) {
    if (!process_->write(line + "\n")) {
      logger().error("Cannot write to " + executable_.string());
      return false;
    }
  }
  return true;
}

// The child is killed and reaped before its folder is deleted, so it cannot create files there
// during the removal. A second call finds nothing to do.
void UsageLimitProbe::stopProcess() {
  process_.reset();
  if (workingDirectory_) {
    // remove_all deletes links themselves and never follows them out of the folder.
    std::error_code ignored;
    std::filesystem::remove_all(*workingDirectory_, ignored);
    workingDirectory_.reset();
  }
}

}  // namespace qm
