/*
 * Gives Qt's accessibility layer custom interfaces for widgets that are hidden, act as one element
 * or behave as a toggle. The setters only store dynamic properties on the widget; the factory
 * reads the kind and role when Qt asks for an interface. Qt caches that interface per object, so a
 * widget has to be marked before it is first queried. The value text and the toggle state are read
 * anew on each query and may change at any time.
 */
#include "ui/accessibility.h"

#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace qm {

namespace {

constexpr char kKindProperty[] = "qmAccessibleKind";
constexpr char kRoleProperty[] = "qmAccessibleRole";
constexpr char kValueProperty[] = "qmAccessibleValue";

// Kinds start at 1 because an unset property converts to 0, which the factory takes as unmarked.
constexpr int kHidden = 1;
constexpr int kElement = 2;

// Presents the widget as invisible, nameless and without a role. The three child methods have to
// agree that there are no children, so that walking down from here finds nothing.
class HiddenInterface final : public QAccessibleWidget {
 public:
  explicit HiddenInterface(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.invisible = true;
    state.focusable = false;
    return state;
  }
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text) const override { return {}; }
};

// Presents a composite widget as a single leaf: its child widgets are not listed, and a hit test
// finds no child inside it. Only the value text is replaced; name and description come from the
// base class.
class ElementInterface final : public QAccessibleWidget {
 public:
  ElementInterface(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return widget()->property(kValueProperty).toString();
    return QAccessibleWidget::text(kind);
  }
};

class ToggleInterface final : public QAccessibleWidget {
 public:
  ToggleInterface(QWidget* widget, AccessibleToggle* toggle)
      : QAccessibleWidget(widget, QAccessible::CheckBox), toggle_(toggle) {}

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = true;
    // Asked from the widget on each call, so no copy of the state can go stale.
    state.checked = toggle_->accessibilityChecked();
    return state;
  }
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text kind) const override {
    switch (kind) {
      case QAccessible::Name: return widget()->accessibleName();
      case QAccessible::Description:
      case QAccessible::Help: return widget()->accessibleDescription();
      case QAccessible::Value:
        return toggle_->accessibilityChecked() ? QStringLiteral("1") : QStringLiteral("0");
      default: return QAccessibleWidget::text(kind);
    }
  }
  QStringList actionNames() const override {
    // Toggle and press are both offered and do the same thing; the widget's own actions follow
    // them.
    return QStringList{QAccessibleActionInterface::toggleAction(),
                       QAccessibleActionInterface::pressAction()} +
           toggle_->accessibilityActionNames();
  }
  void doAction(const QString& action) override {
    // Requests from assistive tools do not pass through mouse or key handling, so the disabled
    // state has to be checked here.
    if (!widget()->isEnabled()) return;
    if (action == QAccessibleActionInterface::toggleAction() ||
        action == QAccessibleActionInterface::pressAction()) {
      toggle_->accessibilityToggle();
    } else if (toggle_->accessibilityActionNames().contains(action)) {
      toggle_->accessibilityAction(action);
    }
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  // Not owned. It is the same object as the widget, seen through its other base class.
  AccessibleToggle* toggle_;
};

QAccessibleInterface* interfaceFactory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) return nullptr;
  // Tested before the kind property, so a toggle needs no marking and its kind is not consulted.
  if (auto* toggle = dynamic_cast<AccessibleToggle*>(widget)) {
    return new ToggleInterface(widget, toggle);
  }
  switch (widget->property(kKindProperty).toInt()) {
    case kHidden: return new HiddenInterface(widget);
    case kElement:
      return new ElementInterface(
          widget, static_cast<QAccessible::Role>(widget->property(kRoleProperty).toInt()));
    // Null lets Qt go on to its other factories, which supply the standard interface.
    default: return nullptr;
  }
}

}  // namespace

// The flag makes repeated calls harmless, so the marking setters can each call this. Toggles use
// no setter and depend on its having run before they are queried.
void installAccessibilityInterfaces() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  QAccessible::installFactory(interfaceFactory);
}

void setAccessibilityHidden(QWidget* widget) {
  installAccessibilityInterfaces();
  widget->setProperty(kKindProperty, kHidden);
  // Keeps keyboard focus off a widget that a screen reader could not announce.
  widget->setFocusPolicy(Qt::NoFocus);
}

void setAccessibleElement(QWidget* widget, QAccessible::Role role) {
  installAccessibilityInterfaces();
  widget->setProperty(kKindProperty, kElement);
  widget->setProperty(kRoleProperty, static_cast<int>(role));
}

// Has an effect only on widgets marked with setAccessibleElement, whose interface reads this
// property.
void setAccessibleValue(QWidget* widget, const QString& value) {
  widget->setProperty(kValueProperty, value);
}

}  // namespace qm
