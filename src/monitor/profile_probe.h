#pragma once
// A usage profile with the probe the monitor keeps for it.

#include "sessions/usage_model.h"
#include "usage/usage_probe.h"

namespace qm {

// The probe is null when the profile's tool was not found.
struct ProfileProbe {
  UsageProfile profile;
  UsageProbe* probe = nullptr;
};

}  // namespace qm
