#include "web/website_icon_loader.h"

#include <utility>

namespace qm {

WebsiteIconLoader::WebsiteIconLoader(std::function<void()> changed, Source source)
    : changed_(std::move(changed)), source_(std::move(source)) {}

void WebsiteIconLoader::load(std::string domain) {
  domain_ = std::move(domain);
  current_ = std::make_shared<WebsiteIconLoader*>(this);
  setIcon(std::nullopt);
  source_(domain_, [weak = std::weak_ptr<WebsiteIconLoader*>(current_)](
                       const std::optional<WebsiteIconCache::Icon>& icon) {
    auto self = weak.lock();
    if (!self) return;
    (*self)->setIcon(icon ? std::optional<QImage>(icon->image) : std::nullopt);
  });
}

void WebsiteIconLoader::setIcon(std::optional<QImage> icon) {
  if (!icon && !icon_) return;
  icon_ = std::move(icon);
  if (changed_) changed_();
}

}  // namespace qm
