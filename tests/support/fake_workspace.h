#pragma once
// A workspace whose installed applications the test lists.

#include <map>
#include <string>

#include "platform/workspace.h"

namespace qm::test {

class FakeWorkspace final : public Workspace {
 public:
  void add(ApplicationEntry entry) {
    std::string identifier = entry.identifier;
    entries_[identifier] = std::move(entry);
  }
  void remove(const std::string& identifier) { entries_.erase(identifier); }
  // How often `application` was asked, to show what a cache saves.
  int lookups() const { return lookups_; }

  std::optional<ApplicationEntry> application(std::string_view identifier) const override {
    ++lookups_;
    auto it = entries_.find(std::string(identifier));
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, ApplicationEntry> entries_;
  mutable int lookups_ = 0;
};

}  // namespace qm::test
