/*
 * Swaps the variable on construction and puts it back on destruction, so objects for one name must
 * end in reverse order.
 */
#include "support/scoped_environment.h"

#include <cstdlib>

namespace qm::test {

ScopedEnvironment::ScopedEnvironment(std::string name, std::optional<std::string> value)
    : name_(std::move(name)) {
  // Copied, because changing the environment may invalidate getenv's pointer.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace qm::test
