/*
 * Answers each request with a failure posted to the scheduler, except the application lookup,
 * which returns its empty result directly.
 */
#include "web/safari_services.h"

#include <utility>

namespace qm {

void LinuxSafariServices::extensionState(std::string_view, StateAnswer answer) {
  // A definite false, not an absent value: SetupReadiness forgets a confirmed test only on false.
  scheduler_.post([answer = std::move(answer)] { answer(false); });
}

void LinuxSafariServices::showExtensionSettings(std::string_view, DoneAnswer answer) {
  scheduler_.post([answer = std::move(answer)] { answer(false); });
}

std::optional<std::filesystem::path> LinuxSafariServices::application(std::string_view) const {
  return std::nullopt;
}

void LinuxSafariServices::openApplication(const std::filesystem::path&, std::optional<std::string>,
                                          DoneAnswer answer) {
  scheduler_.post([answer = std::move(answer)] { answer(false); });
}

}  // namespace qm
