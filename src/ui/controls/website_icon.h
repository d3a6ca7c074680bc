#pragma once
// A website's icon in front of its domain: a 20 × 20 frame with the icon the website icon cache
// has for the domain, scaled to fit, or the "globe" symbol until then and when there is none.
// Decoration: hidden from assistive technology.
//
// Each time it is first shown, and whenever its domain changes, it asks again; an answer that
// comes after the domain changed, or after the view is gone, is dropped.

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qm {

class WebsiteIconCache;

// Where icons come from: answers `done` once, on the main thread, maybe after returning.
using WebsiteIconSource = std::function<void(
    const std::string& domain, std::function<void(const std::optional<QImage>& icon)> done)>;

// The icons of `cache`.
WebsiteIconSource websiteIconSource(WebsiteIconCache& cache);

class WebsiteIcon : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSize = 20;

  // Without a `source` the globe stays: nothing is asked.
  explicit WebsiteIcon(std::string domain, WebsiteIconSource source = {},
                       QWidget* parent = nullptr);
  ~WebsiteIcon() override;

  const std::string& domain() const { return domain_; }
  // A new domain shows the globe at once and asks for its icon.
  void setDomain(std::string domain);
  // The icon shown; absent while the globe is.
  const std::optional<QImage>& icon() const { return icon_; }

  // Where an image of `imageSize` is drawn inside `frame`: as large as fits, aspect kept, centred.
  static QRectF fittedRect(const QSizeF& imageSize, const QRectF& frame);

  QSize sizeHint() const override { return {kSize, kSize}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void load();

  std::string domain_;
  WebsiteIconSource source_;
  std::optional<QImage> icon_;
  std::optional<std::string> requested_;  // the domain last asked for
  // Answers carry the request's number and count only while it is still the latest.
  std::shared_ptr<std::uint64_t> request_ = std::make_shared<std::uint64_t>(0);
};

}  // namespace qm
