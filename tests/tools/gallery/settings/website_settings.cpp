// The website settings: the rules editor with icons from a prepared cache, and the page with the
// Chrome section in each of its states.

#include <QBuffer>
#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "gallery/gallery.h"
#include "platform/manual_scheduler.h"
#include "support/fake_process_table.h"
#include "support/fake_workspace.h"
#include "support/gui/website_view_model.h"
#include "ui/browsers/chrome_settings_section.h"
#include "ui/browsers/safari_settings_section.h"
#include "ui/controls/graphite_divider.h"
#include "ui/settings/website_rules_editor.h"
#include "web/website_icon_cache.h"
#include "web/website_icon_rules.h"

namespace {

using namespace qm;

using gallery::Control;

// A site's icon as a website would send it: a PNG of a coloured tile with a letter.
QByteArray tileIcon(QColor color, QChar letter, QSize size = QSize(32, 32)) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  // Transparent first, so the corners that the rounded rectangle leaves uncovered stay clear in
  // the PNG.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(color);
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(QRectF(0, 0, size.width(), size.height()), 7, 7);
  // The tile was filled by the brush with no pen; text is drawn with the pen, so it needs one
  // again here.
  painter.setPen(Qt::white);
  QFont font = painter.font();
  // Two thirds of the height in whole pixels: 21 for a 32 × 32 tile, 10 for the 64 × 16 one.
  // Following the height rather than the width keeps the letter inside a wide, flat icon.
  font.setPixelSize(size.height() * 2 / 3);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRectF(0, 0, size.width(), size.height()), Qt::AlignCenter, QString(letter));
  // Ends the painting before the image is encoded below; the painter would otherwise stay active
  // on it until the function returns.
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Owns what its page shows: the model, a cache of prepared icons and the fake desktop.
class WebsitePage final : public QWidget {
 public:
  // The gallery keeps a window within two thirds of the screen's height, so tall pages are wider.
  WebsitePage(gallery::Context& context, std::vector<WebsiteRule> rules, int width = 460)
      : views_(context.scheduler, context.clock, std::move(rules)),
        icons_(context.clock, context.scheduler,
               WebsiteIconCache::Options{directory_.path().toStdString(), false}) {
    struct Prepared {
      const char* domain;
      QColor color;
      QSize size;
    };
    // One site has no file: it keeps the globe.
    const Prepared prepared[] = {{"video.example", QColor(0xD9, 0x30, 0x25), {32, 32}},
                                 {"forum.example", QColor(0xFF, 0x57, 0x00), {32, 32}},
                                 {"news.example", QColor(0x23, 0x4B, 0xB8), {64, 16}},
                                 {"photos.example", QColor(0xC1, 0x35, 0x84), {32, 32}}};
    // The files go into the directory that icons_ was given in the initializer list, and they are
    // there before an editor can ask for an icon, since addEditor runs only on a finished page.
    for (const Prepared& icon : prepared) {
      // The letter is the domain's first character in upper case: "video.example" gives a V.
      QByteArray bytes = tileIcon(icon.color, QChar(icon.domain[0]).toUpper(), icon.size);
      // The name comes from websiteIconFileName, so a file belongs to its domain by the same rule
      // the cache code provides. The length is passed explicitly because PNG data contains zero
      // bytes, at which a plain C string would end. Mode 0600 lets only the owner read and write
      // the file.
      writeFileAtomically(std::filesystem::path(directory_.path().toStdString()) /
                              websiteIconFileName(icon.domain),
                          std::string_view(bytes.constData(), bytes.size()), 0600);
    }
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(16, 16, 16, 16);
    layout_->setSpacing(16);
    setFixedWidth(width);
  }

  void addEditor(bool showingError = false) {
    // Has to be set before the editor is built from field_ on the next line. With galleryRules the
    // text repeats a domain already in the list. Without the flag, field_ keeps its default value.
    if (showingError) field_ = {"video.example", true};
    layout_->addWidget(new WebsiteRulesEditor(*views_.model, field_, websiteIconSource(icons_)));
  }
  // With `chromium`, Chromium is installed beside Google Chrome, and it is the one running.
  void addChrome(bool installed, bool running, bool connected, bool onboarding = false,
                 bool chromium = false) {
    if (installed) {
      workspace_.add(ApplicationEntry{"google-chrome",
                                      "/usr/share/applications/google-chrome.desktop",
                                      "Google Chrome", "google-chrome",
                                      "/usr/bin/google-chrome-stable %U"});
    }
    if (chromium) {
      workspace_.add(ApplicationEntry{"chromium", "/usr/share/applications/chromium.desktop",
                                      "Chromium", "chromium", "/usr/bin/chromium %U"});
    }
    // At most one process is declared per call, and `chromium` picks its path. With running and
    // chromium both true, the two browsers are installed but only /usr/lib/chromium/chromium runs;
    // Google Chrome counts as closed.
    if (running) {
      processes_.declare(100).executable =
          chromium ? "/usr/lib/chromium/chromium" : "/opt/google/chrome/chrome";
    }
    // The section gets this page's own desktop and scheduler, not the context's scheduler, which
    // serves the model and the icon cache.
    ChromeSectionServices services;
    services.workspace = &workspace_;
    services.processes = &processes_;
    services.scheduler = &scheduler_;
    // Ignores its argument and returns an empty optional, so a section on this page writes no
    // manifest to the machine drawing it.
    services.installManifest = [](const auto&) { return std::optional<std::string>(); };
    auto* section = new ChromeSettingsSection("abcdefghijklmnopabcdefghijklmnop", connected,
                                              onboarding, services);
    section->watchChrome();
    layout_->addWidget(section);
  }
  void addDivider() { layout_->addWidget(new GraphiteDivider); }
  void addSafari() {
    layout_->addWidget(new SafariSettingsSection(*views_.model, views_.readiness(), &scheduler_));
  }
  test::WebsiteViewModel& views() { return views_; }

 private:
  // Must stay declared before icons_: members are built in declaration order, and the cache's
  // options read this directory's path. It is also destroyed after icons_, and takes the icon
  // files with it.
  QTemporaryDir directory_;
  ManualScheduler scheduler_;  // the Chrome and Safari sections' own looks stay still
  test::WebsiteViewModel views_;
  WebsiteIconCache icons_;
  test::FakeWorkspace workspace_;
  test::FakeProcessTable processes_;
  WebsiteRulesEditor::Field field_;
  QVBoxLayout* layout_;
};

// One rule for each prepared icon, with news.example unchecked, and no-icon.example, which has no
// file and so shows the globe.
std::vector<WebsiteRule> galleryRules() {
  return {{"video.example", true},
          {"forum.example", true},
          {"news.example", false},
          {"photos.example", true},
          {"no-icon.example", true}};
}

// Builds no page itself: each entry pairs a name with a function that makes a fresh page when
// called. The functions hold `context` by reference, so it has to outlive the returned list.
std::vector<Control> websiteControls(gallery::Context& context) {
  std::vector<Control> controls;
  controls.push_back({"website-rules-editor", [&context] {
                        auto* page = new WebsitePage(context, galleryRules());
                        page->addEditor(true);
                        return static_cast<QWidget*>(page);
                      }});
  controls.push_back({"website-rules-editor-nothing-checked", [&context] {
                        auto* page = new WebsitePage(
                            context, {{"video.example", false}, {"forum.example", false}});
                        page->addEditor();
                        return static_cast<QWidget*>(page);
                      }});
  struct ChromeState {
    const char* name;
    bool installed;
    bool running;
    bool connected;
    bool chromium = false;
  };
  // In "closed", Chrome is added to the workspace and no process is declared; "connected" differs
  // from "running" only in the flag handed to the section.
  static const ChromeState states[] = {
      {"not-installed", false, false, false},
      {"closed", true, false, false},
      {"running", true, true, false},
      {"connected", true, true, true},
      {"and-chromium-running", true, true, false, true},
  };
  for (const ChromeState& state : states) {
    // The state is copied into the function, and its name completes the picture's name, as in
    // "website-settings-chrome-closed".
    controls.push_back({QStringLiteral("website-settings-chrome-") + state.name,
                        [&context, state] {
                          auto* page = new WebsitePage(
                              context, {{"video.example", true},
                                        {"news.example", false},
                                        {"no-icon.example", true}});
                          page->addEditor();
                          page->addDivider();
                          // The false is `onboarding`, spelled out only to reach `chromium` after
                          // it.
                          page->addChrome(state.installed, state.running, state.connected,
                                          false, state.chromium);
                          return static_cast<QWidget*>(page);
                        }});
  }
  // Both sections share one workspace and process table. The closed one is built and watching
  // before the second call declares a process, and as this page never runs scheduler_, no later
  // scheduled look moves it on.
  controls.push_back({"website-settings-chrome-onboarding", [&context] {
                        auto* page = new WebsitePage(context, galleryRules());
                        page->addChrome(true, false, false, true);
                        page->addDivider();
                        page->addChrome(true, true, true, true);
                        return static_cast<QWidget*>(page);
                      }});
  controls.push_back({"website-settings-safari", [&context] {
                        auto* page = new WebsitePage(context, galleryRules(), 980);
                        // Comes before addSafari, so the section is built over a model whose setup
                        // is already complete.
                        page->views().model->completeSetup();
                        page->addSafari();
                        return static_cast<QWidget*>(page);
                      }});
  return controls;
}

// Nothing here calls websiteControls; this object hands it over with the group's name when it is
// constructed during static initialization.
const gallery::Registration registration("website", websiteControls);

}  // namespace
