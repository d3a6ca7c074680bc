#pragma once
// The "Show more" / "Show less" text button at the end of a session group's header, and the
// user-facing title of each session group. The caller owns the expanded flag and stores it; the
// button shows it and asks for its inverse.

#include <QAbstractButton>
#include <QString>

#include <optional>

#include "sessions/session_status.h"
#include "ui/controls/palette.h"

namespace qm {

// "Needs Input", "Recent", "Inactive", "Working".
QString sessionGroupTitle(SessionGroup group);

struct ExpansionButtonContent {
  QString text;                 // "Show less" or "Show more"
  const char* symbol;           // "chevron.up" or "chevron.down"
  QString accessibleName;       // "Show less in <title>" or "Show more in <title>"
};

ExpansionButtonContent expansionButtonContent(SessionGroup group, bool expanded);

class SessionGroupExpansionButton : public QAbstractButton {
  Q_OBJECT

 public:
  SessionGroupExpansionButton(SessionGroup group, bool expanded, QWidget* parent = nullptr);

  SessionGroup group() const { return group_; }
  bool expanded() const { return expanded_; }
  // Shows `expanded` (the caller's flag); emits nothing.
  void setExpanded(bool expanded);
  // Draws in the secondary level of `color` instead of the surrounding foreground's.
  void setForeground(DynamicColor color);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 signals:
  // A press: the flag now holds `expanded` (the inverse of before); the caller stores it.
  void expandedChanged(bool expanded);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SessionGroup group_;
  bool expanded_;
  std::optional<DynamicColor> foreground_;
};

}  // namespace qm
