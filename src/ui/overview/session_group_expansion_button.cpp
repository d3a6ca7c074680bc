/*
 * Turns a session group and its expanded flag into a title, a chevron and an accessible name, and
 * paints them as a flat text button. One content function feeds the text, the size hint and the
 * painting, so they agree for a given flag. A click flips the flag and then signals; a direct
 * setExpanded call does the same update silently.
 */
#include "ui/overview/session_group_expansion_button.h"

#include <QPainter>


#include "ui/controls/symbol_text.h"
#include "ui/controls/text_styles.h"

namespace qm {

QString sessionGroupTitle(SessionGroup group) {
  switch (group) {
    case SessionGroup::needsInput: return QStringLiteral("Needs Input");
    case SessionGroup::recentlyWorking: return QStringLiteral("Recent");
    case SessionGroup::inactive: return QStringLiteral("Inactive");
    case SessionGroup::working: return QStringLiteral("Working");
  }
  // Reached for a value outside the four cases. With no default label, a compiler can warn when a
  // new group is not handled.
  return {};
}

ExpansionButtonContent expansionButtonContent(SessionGroup group, bool expanded) {
  if (expanded) {
    return {QStringLiteral("Show less"), "chevron.up",
            QStringLiteral("Show less in ") + sessionGroupTitle(group)};
  }
  return {QStringLiteral("Show more"), "chevron.down",
          QStringLiteral("Show more in ") + sessionGroupTitle(group)};
}

namespace {

SymbolTextLayout labelLayout(const ExpansionButtonContent& content) {
  return SymbolTextLayout{QString::fromLatin1(content.symbol),
                          styleFont(TextStyle::caption2, QFont::DemiBold), 0, content.text,
                          styleFont(TextStyle::caption, QFont::Medium), 5, true};
}

}  // namespace

SessionGroupExpansionButton::SessionGroupExpansionButton(SessionGroup group, bool expanded,
                                                         QWidget* parent)
    : QAbstractButton(parent), group_(group), expanded_(expanded) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFocusPolicy(Qt::TabFocus);
  connect(this, &QAbstractButton::clicked, this, [this] {
    // The flag changes before the signal, so a listener that calls expanded() sees the value it
    // was sent.
    setExpanded(!expanded_);
    emit expandedChanged(expanded_);
  });
  setExpanded(expanded);
}

void SessionGroupExpansionButton::setExpanded(bool expanded) {
  expanded_ = expanded;
  ExpansionButtonContent content = expansionButtonContent(group_, expanded);
  setText(content.text);
  setAccessibleName(content.accessibleName);
  // The two texts can differ in width, so the layout has to ask for sizeHint again.
  updateGeometry();
  update();
}

void SessionGroupExpansionButton::setForeground(DynamicColor color) {
  foreground_ = color;
  update();
}

QSize SessionGroupExpansionButton::sizeHint() const {
  return ceiledSize(labelLayout(expansionButtonContent(group_, expanded_)).size());
}

void SessionGroupExpansionButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The secondary level of the surrounding foreground, not a palette colour of its own.
  QColor colour = foreground_ ? (*foreground_)() : palette().color(QPalette::WindowText);
  // Replaces the colour's own alpha and does not scale it.
  colour.setAlphaF(0.55f);
  SymbolTextLayout label = labelLayout(expansionButtonContent(group_, expanded_));
  QSizeF size = label.size();
  label.paint(painter, QPointF(0, (height() - size.height()) / 2), QBrush(colour));
}

}  // namespace qm
