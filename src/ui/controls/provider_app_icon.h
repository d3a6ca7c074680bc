#pragma once
// The icon of an agent's desktop app beside its sessions, or the "terminal" symbol when that app
// is not installed. Application icons come from the workspace (on Linux, the app's XDG desktop
// entry and its Icon= through the icon theme) and are looked up once per process.

#include <QIcon>
#include <QWidget>

#include <filesystem>
#include <optional>
#include <string_view>

namespace qm {

class Workspace;

inline constexpr std::string_view kCodexAppIdentifier = "com.openai.codex";
inline constexpr std::string_view kClaudeAppIdentifier = "com.anthropic.claudefordesktop";

// The desktop app of a provider name, compared exactly: "Codex" and "Codex CLI" give the Codex
// app, "Claude" and "Claude Code" the Claude app, any other name none.
std::optional<std::string_view> desktopAppIdentifier(std::string_view provider);

// The icon of an installed application's desktop entry: an absolute Icon= file, else the theme's
// icon of that name, else a file of that name in /usr/share/pixmaps. Absent when none loads.
std::optional<QIcon> desktopEntryIcon(std::string_view icon);
// The icon the desktop entry file at `path` names, loaded as above. Absent when the file is not a
// readable application entry or its icon does not load.
std::optional<QIcon> desktopFileIcon(const std::filesystem::path& path);

// Application icons over one workspace, with the two desktop apps' icons cached on first use
// (an absent icon included) and never refreshed.
class ApplicationIcons {
 public:
  explicit ApplicationIcons(const Workspace& workspace) : workspace_(workspace) {}

  // Not cached: absent when no such application is installed or its icon does not load.
  std::optional<QIcon> applicationIcon(std::string_view identifier) const;

  const std::optional<QIcon>& codexAppIcon();
  const std::optional<QIcon>& claudeAppIcon();
  // The cached icon of the provider's desktop app; absent for other providers.
  std::optional<QIcon> desktopAppIcon(std::string_view provider);

  // The process's icons over the desktop's own workspace.
  static ApplicationIcons& shared();

 private:
  const Workspace& workspace_;
  std::optional<std::optional<QIcon>> codex_;
  std::optional<std::optional<QIcon>> claude_;
};

class ProviderAppIcon : public QWidget {
  Q_OBJECT

 public:
  // `icons` defaults to the shared ones.
  ProviderAppIcon(const QString& provider, int size,
                  std::optional<QIcon> imageOverride = std::nullopt, QWidget* parent = nullptr,
                  ApplicationIcons* icons = nullptr);

  // What is drawn: the override when given, else the provider's desktop-app icon; absent means
  // the "terminal" symbol.
  std::optional<QIcon> image() const;

  static std::optional<QIcon> desktopAppIcon(std::string_view provider);
  static std::optional<QIcon> applicationIcon(std::string_view identifier);
  // The Dock-icon variant chosen in the Codex desktop app. That app and its preference do not
  // exist on Linux, so there is never one; callers fall back to `codexAppIcon`.
  static std::optional<QIcon> codexDockIcon() { return std::nullopt; }

  // Inset of the fallback symbol on every side.
  static constexpr int kSymbolInset = 4;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString provider_;
  std::optional<QIcon> imageOverride_;
  ApplicationIcons* icons_;
};

}  // namespace qm
