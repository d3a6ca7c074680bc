#pragma once
// Usage profiles in the General settings: further configuration folders of Codex and Claude Code
// whose sessions and usage limits are observed. "Add profile" offers both tools and then a folder
// chooser for one folder; the central model decides which folders it accepts (not the tool's
// default folder, a folder, not already a profile), so a refused choice adds no row and says
// nothing. Each profile's row removes it. Main thread only.

#include <QString>
#include <QWidget>

#include <filesystem>
#include <optional>
#include <vector>

#include "sessions/usage_model.h"

class QAbstractButton;
class QFileDialog;
class QMenu;
class QVBoxLayout;

namespace qm {

class AppModel;
class GraphiteButton;
class PaletteLabel;

// One profile: the tool's icon, the folder's name (shortened in the middle, the full path as its
// tooltip) and a button that removes it.
class UsageProfileRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 8;
  static constexpr int kIconSize = 18;

  // "Codex" or "Claude", whose desktop app's icon the row shows.
  static QString iconProvider(UsageLimitProbeProvider provider);
  // The last component of the folder's path.
  static QString folderName(const UsageProfile& profile);

  UsageProfileRow(AppModel& model, UsageProfile profile, QWidget* parent = nullptr);

  const UsageProfile& profile() const { return profile_; }
  PaletteLabel* nameLabel() const { return name_; }
  QAbstractButton* removeButton() const { return remove_; }

 private:
  UsageProfile profile_;
  PaletteLabel* name_;
  QAbstractButton* remove_;
};

class UsageProfilesSettings : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 10;

  // Follows `model`'s profiles; `model` must outlive the view.
  explicit UsageProfilesSettings(AppModel& model, QWidget* parent = nullptr);

  // View state: the tool a folder is being chosen for (Claude Code at first) and whether the
  // chooser is open.
  UsageLimitProbeProvider provider() const { return provider_; }
  bool choosingFolder() const { return chooser_ != nullptr; }

  // Sets the tool and opens the folder chooser, as the "Add profile" menu's items do.
  void chooseFolder(UsageLimitProbeProvider provider);
  // What the chooser hands over: a folder adds a profile of `provider()` when the model accepts
  // it; nothing (cancelled, failed) changes nothing.
  void folderChosen(const std::optional<std::filesystem::path>& folder);

  GraphiteButton* addButton() const { return add_; }
  QMenu* addMenu() const { return menu_; }
  // The open chooser, else null.
  QFileDialog* chooser() const { return chooser_; }
  const std::vector<UsageProfileRow*>& rows() const { return rows_; }

 private:
  void redraw();

  AppModel& model_;
  UsageLimitProbeProvider provider_ = UsageLimitProbeProvider::claude;
  GraphiteButton* add_;
  QMenu* menu_;
  QFileDialog* chooser_ = nullptr;
  QVBoxLayout* rowColumn_;
  std::vector<UsageProfileRow*> rows_;
};

}  // namespace qm
