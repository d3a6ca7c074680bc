#pragma once
// What the guided setup's website step and the Browsers page of the settings say where no
// browser extension can be set up on this computer. Linux has no Safari, so websites are blocked
// only through the build's Chrome extension, in Google Chrome or Chromium.

#include <string_view>

namespace qm {

// The build names no Chrome extension: what this copy cannot do and what gives website blocking.
inline constexpr std::string_view kNoBrowserExtensionText =
    "This copy of Quillmere comes without a browser extension, so it doesn’t block websites in "
    "your browser. To block websites in Google Chrome or Chromium, install a Quillmere built "
    "with a browser extension id.";
// The build names one, but neither Google Chrome nor Chromium is installed (the extension's
// section says so above this line).
inline constexpr std::string_view kSetUpBrowserLaterText =
    "You can continue now and set up browser blocking later in Settings → Browsers.";

}  // namespace qm
