/*
 * Reads both the process's role and the launch link from the argument right after the program
 * path.
 */
#include "app/process_role.h"

#include <vector>

#include "web/chrome_native_host.h"

namespace qm {

ProcessRole selectProcessRole(std::span<const std::string_view> arguments) {
  if (arguments.size() >= 2 && arguments[1].starts_with(ChromeNativeHost::kOriginPrefix)) {
    return ProcessRole::nativeMessagingHost;
  }
  return ProcessRole::application;
}

ProcessRole selectProcessRole(int argc, const char* const* argv) {
  std::vector<std::string_view> arguments;
  // A null entry ends the list early, and an empty list selects the application role.
  for (int index = 0; index < argc && argv[index] != nullptr; ++index) {
    arguments.emplace_back(argv[index]);
  }
  return selectProcessRole(arguments);
}

LaunchRequest launchRequest(std::span<const std::string_view> arguments) {
  // An empty first argument counts as a plain launch.
  if (arguments.size() < 2 || arguments[1].empty()) return {};
  return {std::string(arguments[1])};
}

}  // namespace qm
