#pragma once
// How our widgets present themselves to assistive technology, beyond what Qt's own interfaces
// offer: decoration hidden from it, a composite read as one element, and a button presented as
// a checkbox whose toggle runs the owner's action instead of flipping a value.

#include <QAccessible>
#include <QString>
#include <QStringList>

class QWidget;

namespace qm {

// Decoration (symbols, dividers, icons): shown to assistive technology as an invisible,
// role-less object without children.
void setAccessibilityHidden(QWidget* widget);

// The widget is one element of `role`; its own children are not presented. Its name is the
// widget's accessibleName(), its value `value` (empty for none).
void setAccessibleElement(QWidget* widget, QAccessible::Role role);
void setAccessibleValue(QWidget* widget, const QString& value);

// The widget is a named group of `role` whose children are presented as usual.
void setAccessibleContainer(QWidget* widget, QAccessible::Role role);

// A button whose label, value and selected state are asked of it when assistive technology reads
// them, so views with many buttons do not format texts nobody reads. Pressing it by assistive
// technology clicks it (when enabled).
class AccessibleButton {
 public:
  virtual ~AccessibleButton() = default;
  virtual QString accessibilityLabel() const = 0;
  virtual QString accessibilityValue() const = 0;
  virtual bool accessibilitySelected() const = 0;
};

// A widget that draws several elements itself (the columns of a chart) and presents them to
// assistive technology as its children, one per index.
class DrawnElements {
 public:
  virtual ~DrawnElements() = default;
  virtual int elementCount() const = 0;
  virtual QAccessible::Role elementRole(int index) const = 0;
  virtual QString elementName(int index) const = 0;
  virtual QString elementValue(int index) const = 0;
  // In the widget's coordinates.
  virtual QRect elementRect(int index) const = 0;
  virtual bool elementEnabled(int index) const = 0;
  virtual bool elementSelected(int index) const = 0;
  // Buttons only: what a click on the element does.
  virtual void pressElement(int index) = 0;
};

// A widget that presents itself as a checkbox: its checked state is its own to say, and a toggle
// by assistive technology (in either state) calls `accessibilityToggle`. Named actions of its
// own (`accessibilityActionNames`) arrive at `accessibilityAction`.
class AccessibleToggle {
 public:
  virtual ~AccessibleToggle() = default;
  virtual bool accessibilityChecked() const = 0;
  virtual void accessibilityToggle() = 0;
  // Further named actions offered beside the toggle, each run by `accessibilityAction`.
  virtual QStringList accessibilityActionNames() const { return {}; }
  virtual void accessibilityAction(const QString&) {}
};

// Makes the interfaces above known to Qt; widgets that use them call it. Idempotent.
void installAccessibilityInterfaces();

}  // namespace qm
