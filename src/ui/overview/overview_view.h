#pragma once
// The main window's one page: a scrolling column that says whether an observed agent needs the
// user, shows the idle statistics and the usage limits, and lists every observed session grouped
// by what it is doing (Needs Input, Recent, Inactive, Working), with a warning at the end when
// Safari's extension keeps website blocking from working.
//
// The view reads everything from the central model inside an `ObservationTracker` and draws
// anew once per change, posted to the main thread's scheduler, so several values changed by one
// delivery give one update. Rows are kept by session id and only what changed is redrawn, so an
// unchanged delivery repaints nothing. It changes nothing in the model itself: it asks it to
// refresh Safari's extension state while on screen, remembers per group whether a section is
// expanded, and hands each row the model's ignore action. Main thread only.

#include <QWidget>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/date.h"
#include "platform/observable.h"
#include "policy/blocking_channel.h"
#include "policy/usage_observation_source.h"
#include "sessions/agent_session.h"
#include "ui/controls/on_screen_refresh.h"
#include "ui/controls/palette.h"
#include "ui/statistics/response_history_section.h"
#include "ui/usage/usage_view_services.h"
#include "ui/controls/view_building.h"

class QVBoxLayout;

namespace qm {

class AppModel;
class BrandIcon;
class OverlayScrollView;
class PaletteLabel;
class ProviderUsageSection;
class SessionSection;
class SymbolTextView;

// ---- Decisions --------------------------------------------------------------------------------

// The first that applies: needs input, working, idle, else "Waiting for live sessions.".
QString dashboardHeadingMessage(const ObservedSessionSummary& summary);

struct SessionCountsPart {
  QString text;
  DynamicColor color;
  friend bool operator==(const SessionCountsPart&, const SessionCountsPart&) = default;
};
// "<n> need input", " | ", "<n> idle", " | ", "<n> working" in their colours.
std::vector<SessionCountsPart> sessionCountsParts(const ObservedSessionSummary& summary);

struct OverviewSectionContent {
  SessionGroup group;
  std::vector<AgentSession> sessions;
};
// Needs Input (only when it holds a session), Recent, Inactive and Working, each with its
// sessions grouped at `now`.
std::vector<OverviewSectionContent> overviewSections(const std::vector<AgentSession>& sessions,
                                                     Date now);

// The section of `group` among `sections`; null when none is.
SessionSection* sessionSectionOf(const std::vector<SessionSection*>& sections, SessionGroup group);
// Fills `sections` from `sessions` grouped at `now`, with each row's account label from `model`
// and its ignored state from `ignored`: a listed group's section shows its sessions, the others
// are emptied and hidden. Returns the listed groups (see `overviewSections`).
std::vector<OverviewSectionContent> showSessionSections(
    const std::vector<SessionSection*>& sections, const AppModel& model,
    const std::vector<AgentSession>& sessions, const std::set<std::string>& ignored, Date now);

// Website blocking on with an enabled website, and Safari known to have the extension off.
bool showsSafariBlockingWarning(const std::set<BlockingChannel>& enabledChannels,
                                const std::vector<std::string>& enabledWebsites,
                                const std::optional<bool>& safariEnabled);
// What the Safari refresh follows: website blocking on with an enabled website.
bool safariRefreshKey(const std::set<BlockingChannel>& enabledChannels,
                      const std::vector<std::string>& enabledWebsites);

inline constexpr const char* kOverviewEmptyHint =
    "Open a session in Codex or Claude Code to see it here.";
inline constexpr const char* kSafariBlockingWarningText =
    "Enable the Quillmere extension in Safari to block websites.";

// The model's usage observations, as the usage cards follow them.
class AppModelUsageSource : public UsageObservationSource {
 public:
  explicit AppModelUsageSource(AppModel& model) : model_(model) {}
  std::vector<ProviderObservation> usageObservations() const override;

 private:
  AppModel& model_;
};

// ---- Views ------------------------------------------------------------------------------------

// The counts in one monospaced line, each part in its colour.
class SessionCounts : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPixelSize = 12;

  explicit SessionCounts(const ObservedSessionSummary& summary, QWidget* parent = nullptr);
  void setSummary(const ObservedSessionSummary& summary);
  const std::vector<SessionCountsPart>& parts() const { return parts_; }
  QString text() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<SessionCountsPart> parts_;
};

// The brand icon and "Overview", the state message and the counts.
class DashboardHeading : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 12;
  static constexpr int kTitlePixelSize = 24;

  explicit DashboardHeading(const ObservedSessionSummary& summary, QWidget* parent = nullptr);
  void setSummary(const ObservedSessionSummary& summary);

  PaletteLabel* title() const { return title_; }
  PaletteLabel* message() const { return message_; }
  SessionCounts* counts() const { return counts_; }

 private:
  PaletteLabel* title_;
  PaletteLabel* message_;
  SessionCounts* counts_;
};

// A divider and "Enable the Quillmere extension in Safari to block websites." in the warning
// colour; the owner shows it only when `showsSafariBlockingWarning`.
class SafariBlockingWarning : public QWidget {
  Q_OBJECT

 public:
  explicit SafariBlockingWarning(QWidget* parent = nullptr);
  PaletteLabel* label() const { return label_; }

 private:
  PaletteLabel* label_;
};

class OverviewView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 22;
  static constexpr int kPadding = 32;
  static constexpr int kMaximumColumnWidth = 1060;
  static constexpr int kEmptyHintPadding = 20;

  struct Services {
    // The launcher, clock ("now" of the grouping), the main thread's scheduler and the icons.
    UsageViewServices views;
    ResponseHistorySection::Services history;
    // Whether Safari exists here. Linux has none, yet its readiness reports the extension off
    // (which the policy pass relies on), so the warning would ask the user for the impossible;
    // it shows only where Safari is installed.
    bool safariInstalled = false;
  };

  OverviewView(AppModel& model, Services services, QWidget* parent = nullptr);
  ~OverviewView() override;

  // Draws the model's current state now, instead of at the next turn of the scheduler.
  void refresh();

  DashboardHeading* heading() const { return heading_; }
  ResponseHistorySection* responseHistory() const { return responseHistory_; }
  ProviderUsageSection* usage() const { return usage_; }
  PaletteLabel* emptyHint() const { return emptyHint_; }
  // In the fixed order Needs Input, Recent, Inactive, Working; Needs Input hidden when empty.
  const std::vector<SessionSection*>& sections() const { return sections_; }
  SessionSection* section(SessionGroup group) const;
  SafariBlockingWarning* safariWarning() const { return safariWarning_; }
  OverlayScrollView* scrollView() const { return scrollView_; }
  QWidget* column() const { return column_; }
  // How often the view asked the model to refresh Safari's extension state.
  int safariRefreshes() const { return safariRefreshes_; }

 private:
  class CentredColumn;

  void follow();
  void refreshSafari();

  struct HistoryInputs {
    std::optional<Date> comparisonDate;
    std::vector<UsageProfile> profiles;
    std::optional<Uuid> overviewRequest;
  };

  AppModel& model_;
  Services services_;
  HistoryInputs historyInputs_;
  AppModelUsageSource usageSource_;
  ObservationTracker tracker_;
  CoalescedCall followLater_;
  int safariRefreshes_ = 0;
  OnScreenRefresh* safariRefresh_;

  OverlayScrollView* scrollView_;
  QWidget* column_;
  DashboardHeading* heading_;
  ResponseHistorySection* responseHistory_;
  ProviderUsageSection* usage_;
  QWidget* emptyHintBox_;
  PaletteLabel* emptyHint_;
  std::vector<SessionSection*> sections_;
  SafariBlockingWarning* safariWarning_;
};

}  // namespace qm
