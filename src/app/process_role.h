#pragma once
// Which of its two roles a Quillmere process plays. Started by a browser with an extension's
// origin as its first argument, the process is the browser's native-messaging host and nothing
// else: no window, no tray, no session monitor. Started any other way it is the application.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qm {

enum class ProcessRole { nativeMessagingHost, application };

// From the command line, program path first: the host role when the first argument begins with
// "chrome-extension://" (the prefix alone included); no other argument is looked at.
ProcessRole selectProcessRole(std::span<const std::string_view> arguments);
ProcessRole selectProcessRole(int argc, const char* const* argv);

// What a launch of the application asks of the instance that runs, from the arguments left after
// the toolkit took its own (program path first): the URL the desktop handed over (`quillmere %u`)
// as the first argument, or, with none, to be shown again.
struct LaunchRequest {
  // Absent: a plain launch, which reopens the running application.
  std::optional<std::string> url;

  friend bool operator==(const LaunchRequest&, const LaunchRequest&) = default;
};
LaunchRequest launchRequest(std::span<const std::string_view> arguments);

}  // namespace qm
