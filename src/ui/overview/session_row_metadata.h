#pragma once
// The metadata block under a session's title: provider, project and where the session runs on
// one monospaced line, then the last activity and the usage account, all in the secondary text
// colour. Session rows fill it from a session; other views (usage cards, the shield) build it
// directly.

#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <string_view>

#include "base/date.h"
#include "sessions/session_status.h"

namespace qm {

class PaletteLabel;

// "Desktop", "CLI", "IDE".
std::string_view sessionOriginTitle(SessionOrigin origin);

// The provider ("Codex CLI" reads "Codex" when the origin is known, since the origin then says
// where it runs), then " / " and the project when there is one, then " · " and the origin's title.
std::string sessionMetadataFirstLine(std::string_view provider, std::string_view project,
                                     std::optional<SessionOrigin> origin);

class SessionRowMetadata : public QWidget {
  Q_OBJECT

 public:
  SessionRowMetadata(std::string_view provider, std::optional<std::string> project,
                     std::optional<Date> lastActivity, std::optional<std::string> accountLabel,
                     std::optional<SessionOrigin> origin, bool compact, QWidget* parent = nullptr);

  // The lines shown, for their owners and tests; null when a line is left out.
  PaletteLabel* firstLineLabel() const { return firstLine_; }
  PaletteLabel* lastActivityLabel() const { return lastActivity_; }
  PaletteLabel* accountLabel() const { return account_; }

 private:
  PaletteLabel* firstLine_ = nullptr;
  PaletteLabel* lastActivity_ = nullptr;
  PaletteLabel* account_ = nullptr;
};

}  // namespace qm
