#pragma once
// What the app-rule view tests share: a model over inert services and an in-memory store, XDG
// data folders of a temporary home with desktop entries written by the test, icons as solid PNG
// squares, and catalogs handed to the adder without a disk walk.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QThreadPool>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "platform/installed_application.h"
#include "platform/manual_scheduler.h"
#include "platform/user_defaults.h"
#include "policy/app_model.h"
#include "support/inert_app_model_services.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"
#include "ui/settings/app_rule_adder.h"
#include "ui/ui_test.h"

namespace qm::test {

class AppBlockingViewTest : public UiTest {
 protected:
  AppBlockingViewTest() {
    auto services = std::make_unique<InertAppModelServices>();
    trust = services->trust();
    model = std::make_unique<AppModel>(defaults, std::move(services), scheduler);
  }
  // A scan still running on the pool may call `fixedScan`, which writes into the fixture.
  ~AppBlockingViewTest() override { QThreadPool::globalInstance()->waitForDone(); }

  // A desktop entry of an application, with an absolute Icon= when `icon` is given.
  std::filesystem::path writeEntry(const std::filesystem::path& path, std::string_view name,
                                   const std::optional<std::filesystem::path>& icon = {}) {
    std::string text = "[Desktop Entry]\nType=Application\nName=" + std::string(name) +
                       "\nExec=app %U\n";
    if (icon) text += "Icon=" + icon->string() + "\n";
    EXPECT_TRUE(createPrivateDirectory(path.parent_path()));
    EXPECT_TRUE(writeFileAtomically(path, text));
    return path;
  }

  // A 32 × 32 PNG of one colour.
  std::filesystem::path writeIcon(const std::string& name, const QColor& color) {
    std::filesystem::path path = root / "icons" / (name + ".png");
    EXPECT_TRUE(createPrivateDirectory(path.parent_path()));
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(color);
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
    return path;
  }

  // The colour in the middle of an icon drawn at 20 × 20.
  static QColor iconColor(const std::optional<QIcon>& icon) {
    if (!icon) return QColor();
    return icon->pixmap(20, 20).toImage().pixelColor(10, 10);
  }

  // A catalog entry whose file need not exist.
  static InstalledApplication application(std::string id, std::string name) {
    std::filesystem::path url = "/usr/share/applications/" + id + ".desktop";
    return InstalledApplication{std::move(id), std::move(name), std::move(url)};
  }

  // The catalog of the test's two application folders, scanned here and now.
  std::vector<InstalledApplication> testCatalog() const {
    return InstalledApplication::scanFolders({userApplications, systemApplications}, {});
  }

  // A scan that returns `catalog` at once and records the excluded ids it was given.
  AppRuleAdder::CatalogScan fixedScan(std::vector<InstalledApplication> catalog) {
    return [this, catalog](const std::set<std::string>& excluding, const std::stop_token&) {
      lastExcluded = excluding;
      return catalog;
    };
  }

  TemporaryDirectory root;
  std::filesystem::path userApplications = root / "home/.local/share/applications";
  std::filesystem::path systemApplications = root / "usr/share/applications";
  ScopedEnvironment dataHome{"XDG_DATA_HOME", (root / "home/.local/share").string()};
  ScopedEnvironment dataDirs{"XDG_DATA_DIRS", (root / "usr/share").string()};
  ScopedEnvironment all{"LC_ALL", std::nullopt};
  ScopedEnvironment messages{"LC_MESSAGES", std::nullopt};
  ScopedEnvironment time{"LC_TIME", std::nullopt};
  ScopedEnvironment lang{"LANG", "en_US.UTF-8"};
  ScopedEnvironment bundle{"QUILLMERE_BUNDLE_ID", std::nullopt};

  ManualScheduler scheduler;
  InMemoryUserDefaults defaults;
  std::shared_ptr<InertAppModelServices::Trust> trust;
  std::unique_ptr<AppModel> model;
  // Written by the scan of `fixedScan`, on the worker; read after its result arrived.
  std::set<std::string> lastExcluded;
};

}  // namespace qm::test
