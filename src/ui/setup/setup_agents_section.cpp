/*
 * Lists the agent tools and keeps a live-session line up to date for each. The constructor builds
 * the rows once and files each row's label under its provider; from then on only the label
 * contents change. render() reads the model's sessions through the tracker, counts them per
 * provider and turns each count into text, symbol and colour. A change in what was read asks
 * redraw_ for another render(), which tracks again, so the section keeps following the model.
 */
#include "ui/setup/setup_agents_section.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

#include "policy/app_model.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/provider_app_icon.h"
#include "ui/controls/symbol_text.h"
#include "ui/controls/text_styles.h"

namespace qm {

// The prefix match is case-sensitive. Sessions from "Codex CLI", "Codex" and "Claude Code", all of
// known status, give 2 for "Codex"; if one of the two has an unknown status, the result is 1.
int SetupAgentsSection::liveSessionCount(const std::vector<AgentSession>& sessions,
                                         std::string_view provider) {
  return static_cast<int>(std::count_if(sessions.begin(), sessions.end(), [&](const auto& session) {
    return session.status != SessionStatus::unknown &&
           std::string_view(session.provider).starts_with(provider);
  }));
}

SetupAgentsSection::LiveLabel SetupAgentsSection::liveLabel(int count) {
  if (count > 0) {
    return {QStringLiteral("Live sessions: %1").arg(count),
            QStringLiteral("checkmark.circle.fill"), Palette::success};
  }
  return {QStringLiteral("No live session"), QStringLiteral("circle.dotted"),
          Palette::secondaryText};
}

SetupAgentsSection::SetupAgentsSection(AppModel& model, QWidget* parent, ApplicationIcons* icons)
    : QWidget(parent),
      model_(model),
      redraw_(this, [this] { render(); }),
      self_(std::make_shared<SetupAgentsSection*>(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kSpacing);
  layout->addWidget(wrappingLabel(qText(kIntroduction), TextStyle::body, Palette::secondaryText));
  for (const Agent& agent : kAgents) {
    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(kRowSpacing);
    rowLayout->addWidget(
        new ProviderAppIcon(qText(agent.provider), kIconSize, std::nullopt, nullptr, icons), 0,
        Qt::AlignVCenter);
    rowLayout->addWidget(
        new PaletteLabel(qText(agent.title), styleFont(TextStyle::body), Palette::primaryText), 0,
        Qt::AlignVCenter);
    rowLayout->addStretch();
    auto* label = symbolTextLabel(QString(), QString(), TextStyle::callout, Palette::secondaryText);
    rowLayout->addWidget(label, 0, Qt::AlignVCenter);
    // The key is an owned string, while the map's transparent comparison lets liveSessionView()
    // look it up by string_view without building one.
    labels_.emplace(std::string(agent.provider), label);
    layout->addWidget(row);
  }
  layout->addWidget(wrappingLabel(qText(kDaemonNote), TextStyle::caption, Palette::secondaryText));
  layout->addWidget(wrappingLabel(qText(kStartNote), TextStyle::body, Palette::secondaryText));
  // Comes last because it fills the labels, which are created without text or symbol.
  render();
}

// A change callback holds only a weak reference to self_; one that has already locked it finds
// null here and leaves the section alone.
SetupAgentsSection::~SetupAgentsSection() { *self_ = nullptr; }

SymbolTextView* SetupAgentsSection::liveSessionView(std::string_view provider) const {
  auto found = labels_.find(provider);
  return found == labels_.end() ? nullptr : found->second;
}

void SetupAgentsSection::render() {
  const std::vector<AgentSession> sessions = tracker_.track(
      [this] { return model_.sessions(); },
      [self = std::weak_ptr(self_)] {
        if (auto section = self.lock(); section && *section) (*section)->redraw_.request();
      });
  for (auto& [provider, view] : labels_) {
    const LiveLabel shown = liveLabel(liveSessionCount(sessions, provider));
    // Starting from the label's present layout keeps the settings made at construction; only text
    // and symbol are replaced.
    SymbolTextLayout layout = view->textLayout();
    layout.text = shown.text;
    layout.symbol = shown.symbol;
    view->setContent(layout, shown.color);
    view->setAccessibleName(shown.text);
  }
}

}  // namespace qm
