/*
 * Compares two publications field by field to tell whether their content is the same.
 */
#include "policy/browser_policy_publication.h"

namespace qm {

bool BrowserPolicyPublication::hasSameContent(const BrowserPolicyPublication& other) const {
  const BrowsingSnapshot& a = snapshot;
  const BrowsingSnapshot& b = other.snapshot;
  // A field added to the publication must be added here too, or a change in it alone goes
  // unnoticed. Reordered disabled websites count as different.
  return a.version == b.version && a.websites == b.websites && a.reason == b.reason &&
         a.sessionID == b.sessionID && a.sessionTitle == b.sessionTitle &&
         a.sessions == b.sessions && websiteRestriction == other.websiteRestriction &&
         disabledWebsites == other.disabledWebsites && setupTest == other.setupTest &&
         connectionCheck == other.connectionCheck && updateAvailable == other.updateAvailable &&
         recordFirstBlock == other.recordFirstBlock;
}

}  // namespace qm
