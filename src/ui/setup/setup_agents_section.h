#pragma once
// The guided setup's first step: which agent tools Quillmere watches, and for each whether it
// already sees live sessions of it. The counts follow the model's observations, so a session
// started while the step is shown is counted with the next observation. Main thread only.

#include <QString>
#include <QWidget>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/observable.h"
#include "sessions/agent_session.h"
#include "ui/controls/palette.h"
#include "ui/controls/view_building.h"

namespace qm {

class AppModel;
class ApplicationIcons;
class SymbolTextView;

class SetupAgentsSection : public QWidget {
  Q_OBJECT

 public:
  // An agent tool as listed: the provider name its sessions begin with, and the row's title.
  struct Agent {
    std::string_view provider;
    std::string_view title;
  };
  static constexpr std::array<Agent, 2> kAgents = {{
      {"Codex", "ChatGPT (Codex) · CLI"},
      {"Claude", "Claude Code · CLI"},
  }};

  static constexpr int kSpacing = 12;
  static constexpr int kRowSpacing = 8;
  static constexpr int kIconSize = 28;
  static constexpr std::string_view kIntroduction =
      "Quillmere automatically detects local sessions from either of these tools.";
  static constexpr std::string_view kDaemonNote = "Codex CLI requires a local daemon.";
  static constexpr std::string_view kStartNote =
      "You can start a session now to check detection, or continue and start one later.";

  // The sessions whose provider begins with `provider` ("Codex CLI" counts for "Codex") and
  // whose status is known.
  static int liveSessionCount(const std::vector<AgentSession>& sessions,
                              std::string_view provider);

  // "Live sessions: <count>" with a check mark in the success colour, or "No live session" with
  // a dotted circle in the secondary colour.
  struct LiveLabel {
    QString text;
    QString symbol;
    DynamicColor color;
    friend bool operator==(const LiveLabel&, const LiveLabel&) = default;
  };
  static LiveLabel liveLabel(int count);

  // `model` must outlive the section; `icons` (optional) finds the agents' desktop apps.
  explicit SetupAgentsSection(AppModel& model, QWidget* parent = nullptr,
                              ApplicationIcons* icons = nullptr);
  ~SetupAgentsSection() override;

  // The live-session label of an agent of `kAgents`; null for another provider.
  SymbolTextView* liveSessionView(std::string_view provider) const;

 private:
  void render();

  AppModel& model_;
  std::map<std::string, SymbolTextView*, std::less<>> labels_;
  ObservationTracker tracker_;
  CoalescedCall redraw_;
  std::shared_ptr<SetupAgentsSection*> self_;
};

}  // namespace qm
