#pragma once
// One application the user chose to block, and how the chosen applications are stored.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/user_defaults.h"

namespace qm {

struct AppBlockingRule {
  // The stored rules: a dictionary keyed by application id.
  static constexpr std::string_view kDefaultsKey = "blockedApplications";

  std::string id;  // the application's identifier (on Linux its desktop-file id); the identity
  std::string name;
  bool isEnabled = true;
  std::optional<std::string> bundlePath;  // where the application was when it was chosen

  // Applications no rule may name and no shield covers: this application, the agents' desktop
  // apps, and the terminals, file managers and settings apps the user needs to answer an agent
  // and to undo a choice. Built once.
  static const std::set<std::string>& neverBlockedBundleIDs();

  // Writes every rule in the current shape {"name", "isEnabled"[, "bundlePath"]}, replacing what
  // was stored; a later rule with an id already written replaces the earlier one.
  static void save(const std::vector<AppBlockingRule>& rules, UserDefaults& defaults);
  // Reads the current shape and the older one (the name as a plain text: enabled, no path), in
  // the stored dictionary's key order. Entries for never-blocked applications and entries of any
  // other shape are skipped.
  static std::vector<AppBlockingRule> load(const UserDefaults& defaults);

  friend bool operator==(const AppBlockingRule&, const AppBlockingRule&) = default;
};

}  // namespace qm
