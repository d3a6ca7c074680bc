#pragma once
// A session's status as a symbol and a short title in the status's colour, read by assistive
// technology as one element.

#include <QString>

#include <optional>

#include "sessions/session_status.h"
#include "ui/controls/palette.h"
#include "ui/controls/symbol_text.h"

namespace qm {

struct StatusBadgeAppearance {
  const char* symbol;
  QString title;
  DynamicColor color;
};

// working: "ellipsis.circle" "Working" success; needsAttention: "hand.raised.fill" "Needs you"
// warning; completed: "checkmark.circle" "Finished" success; idle and unknown: "pause.circle"
// "Idle" secondary text.
StatusBadgeAppearance statusBadgeAppearance(SessionStatus status);

class StatusBadge : public SymbolTextView {
  Q_OBJECT

 public:
  explicit StatusBadge(SessionStatus status, std::optional<QString> titleOverride = std::nullopt,
                       QWidget* parent = nullptr);

  SessionStatus status() const { return status_; }
  void setStatus(SessionStatus status, std::optional<QString> titleOverride = std::nullopt);

 private:
  SessionStatus status_;
};

}  // namespace qm
