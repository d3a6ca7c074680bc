#pragma once
// Keeps the native-messaging host registered with every Chrome-family browser while the
// application runs. The manifest is written at start for the browsers installed then, and again
// whenever the kernel reports a change to one of the desktop entries that say which browsers are
// installed (`watchChromeBrowsers`), so a browser installed later can start the host as soon as
// its extension is added, without a visit to the settings and without a restart. Between
// changes nothing is read: the application's event loop waits on the watch's descriptor.
//
// Package managers and `cp` write an entry in several steps, so an entry may change again while
// the watch is placed anew and the entries read: then a new watch is placed and they are read
// again, a few times in a row; an entry that keeps changing beyond that is read again on a later
// turn of the event loop. Following never ends while a watch can be placed.
//
// Where no watch can be placed (no inotify, the user's watch limit reached), a browser installed
// later is registered at the next start, or by the browser section's looks while it is shown.
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "web/chrome_browser.h"

class QSocketNotifier;

namespace qm {

class FileChangeWatch;
class Workspace;

class ChromeHostRegistration {
 public:
  // Writes the manifest for these browsers; absent on success, else why not.
  using Install = std::function<std::optional<std::string>(const std::vector<ChromeBrowser>&)>;

  // `workspace` must outlive the registration.
  ChromeHostRegistration(const Workspace& workspace, Install install);
  ~ChromeHostRegistration();
  ChromeHostRegistration(const ChromeHostRegistration&) = delete;
  ChromeHostRegistration& operator=(const ChromeHostRegistration&) = delete;

  // Registers the host with the browsers installed now and follows their entries from then on.
  // Absent on success, else why not; a later registration's failure is not reported.
  std::optional<std::string> start();

  // New watches placed, each followed by a registration, before the rest waits for the next
  // turn of the event loop.
  static constexpr int kMaxPlacements = 4;

 private:
  // Places a new watch of the browsers' entries and registers the browsers they name, until
  // nothing changed in between; the last registration's outcome.
  std::optional<std::string> follow();
  // A new watch, placed before the entries are read, so that a change while they are read is
  // seen too; whether it could be placed.
  bool placeWatch();
  void entriesMayHaveChanged();
  std::optional<std::string> registerInstalled();

  const Workspace& workspace_;
  Install install_;
  std::unique_ptr<FileChangeWatch> watch_;
  // One for the registration's life, moved to each new watch's descriptor; it goes first.
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace qm
