#pragma once
// Sets or unsets one environment variable for the life of the object, then restores it.
// The environment is process-wide: use it only from the test's own thread.

#include <optional>
#include <string>

namespace qm::test {

class ScopedEnvironment {
 public:
  // `value` absent unsets the variable.
  ScopedEnvironment(std::string name, std::optional<std::string> value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace qm::test
