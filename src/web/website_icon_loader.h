#pragma once
// What one website icon view shows: none (the view draws its globe) until the icon cache answers
// for the view's current domain, and none for good when the website has no icon. Every load starts
// from none. An answer for an earlier domain, or one arriving after the loader is gone, is
// dropped; the cache's own fetch still completes and fills the cache.
// Main thread only.

#include <QImage>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "web/website_icon_cache.h"

namespace qm {

class WebsiteIconLoader final {
 public:
  // Asks for a domain's icon; the answer may come before the call returns.
  using Source =
      std::function<void(const std::string& domain, WebsiteIconCache::Completion completion)>;

  // `changed` runs after each change of `icon()` (may be empty).
  WebsiteIconLoader(std::function<void()> changed, Source source);
  WebsiteIconLoader(const WebsiteIconLoader&) = delete;
  WebsiteIconLoader& operator=(const WebsiteIconLoader&) = delete;

  // Shows none, then asks for `domain`'s icon; answers of earlier loads are dropped from now on.
  void load(std::string domain);

  const std::string& domain() const { return domain_; }
  const std::optional<QImage>& icon() const { return icon_; }

 private:
  void setIcon(std::optional<QImage> icon);

  std::function<void()> changed_;
  Source source_;
  std::string domain_;
  std::optional<QImage> icon_;
  // Each load's answer holds this weakly; a new load or the loader's end lets go of it.
  std::shared_ptr<WebsiteIconLoader*> current_;
};

}  // namespace qm
