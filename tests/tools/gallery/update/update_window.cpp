// The updater's window: a new version with its notes, up to date, and a failed check.

#include <vector>

#include "gallery/gallery.h"
#include "ui/update/update_window.h"

namespace {

using namespace qm;

std::vector<gallery::Control> updateControls(gallery::Context&) {
  // Each closure below that needs this release copies it, because the closures are returned and
  // called after this function's locals are gone.
  const ReleaseInfo release{"1.4.0",
                            "Blocking resumes faster after an agent finishes.\n"
                            "The tray window lists sessions by project.",
                            "https://example.com/download", false};
  return {
      {"update-window-new-version",
       [release] {
         // Offers 1.4.0 against an installed 1.3.2; the next entry passes 1.4.0 for both, so its
         // versions agree with its result kind.
         return new UpdateView({ReleaseCheckResult::Kind::newer, release, {}}, "1.3.2", {});
       }},
      {"update-window-up-to-date",
       [release] {
         return new UpdateView({ReleaseCheckResult::Kind::upToDate, release, {}}, "1.4.0", {});
       }},
      {"update-window-failed",
       [] {
         return new UpdateView(
             {ReleaseCheckResult::Kind::failed, {}, "The release feed is not valid JSON."},
             "1.4.0", {});
       }},
  };
}

// Constructed during static initialisation, so nothing has to call into this file by name.
const gallery::Registration registration("update", updateControls);

}  // namespace
