/*
 * Tells assistive technology what custom widgets are, through one factory that Qt calls when it
 * first needs an interface for an object. Widgets are described in two ways: by implementing one
 * of the abstract classes for toggles, buttons or drawn elements, or by dynamic properties that
 * the setters at the end store. The factory picks the matching interface class, which then asks
 * the widget again on each query, so state and values stay current. Qt keeps the interface it was
 * given, so a widget's kind and role must be set before the first query.
 */
#include "ui/controls/accessibility.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <vector>

namespace qm {

namespace {

// The setters write these dynamic properties, and the factory and the interfaces read them back by
// the same names.
constexpr char kKindProperty[] = "qmAccessibleKind";
constexpr char kRoleProperty[] = "qmAccessibleRole";
constexpr char kValueProperty[] = "qmAccessibleValue";

// The kinds start at 1 because an unset property converts to 0, which the factory takes as "not
// described here".
constexpr int kHidden = 1;
constexpr int kElement = 2;
constexpr int kContainer = 3;

// Takes a widget out of the accessible tree as far as its interface can: no role, no text, marked
// invisible and not focusable. It also reports no children, so a walk down the tree finds nothing
// below it.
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

// Presents a widget as one leaf with the given role. Child widgets are not reported, and childAt()
// returns null, so a hit test ends at the element itself. The value comes from the stored
// property; other texts, such as the accessible name, come from Qt's own handling.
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

// Differs from ElementInterface in that the child functions stay as QAccessibleWidget has them, so
// the widgets inside remain reachable one by one.
class ContainerInterface final : public QAccessibleWidget {
 public:
  ContainerInterface(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return widget()->property(kValueProperty).toString();
    return QAccessibleWidget::text(kind);
  }
};

// Describes a button whose label, value and selection come from the widget's own code instead of
// its Qt text. button_ and described_ are the same object seen through two types: one to click,
// one to ask.
class ButtonInterface final : public QAccessibleWidget {
 public:
  ButtonInterface(QAbstractButton* button, AccessibleButton* described)
      : QAccessibleWidget(button, QAccessible::Button), button_(button), described_(described) {}

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.selectable = true;
    state.selected = described_->accessibilitySelected();
    return state;
  }
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text kind) const override {
    switch (kind) {
      case QAccessible::Name: return described_->accessibilityLabel();
      case QAccessible::Value: return described_->accessibilityValue();
      default: return QAccessibleWidget::text(kind);
    }
  }
  QStringList actionNames() const override { return {QAccessibleActionInterface::pressAction()}; }
  void doAction(const QString& action) override {
    if (action == QAccessibleActionInterface::pressAction() && button_->isEnabled()) {
      // click() emits the same signals as a mouse click, so handlers connected to the button run
      // unchanged.
      button_->click();
    }
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QAbstractButton* button_;
  AccessibleButton* described_;
};

// One element drawn by a widget. It asks the widget for everything, by index, each time.
class DrawnElementInterface final : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  DrawnElementInterface(QWidget* widget, DrawnElements* elements, int index)
      : widget_(widget), elements_(elements), index_(index) {}

  // The count is asked again on each call: with index 5, the element turns invalid when the widget
  // drops to 3 elements and valid again when it grows back to 6. widget_ is tested first because
  // elements_ is the same object and dangles once the widget is gone.
  bool isValid() const override { return widget_ && index_ < elements_->elementCount(); }
  // There is no QObject behind a drawn element, so Qt cannot tie its lifetime to one. The parent
  // interface registers it by id and deletes it.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return widget_ ? widget_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override {
    return widget_ ? QAccessible::queryAccessibleInterface(widget_) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text kind) const override {
    if (!isValid()) return {};
    if (kind == QAccessible::Name) return elements_->elementName(index_);
    if (kind == QAccessible::Value) return elements_->elementValue(index_);
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect local = elements_->elementRect(index_);
    // Element rectangles are in widget coordinates, while Qt expects screen ones. For a widget
    // whose corner is at (100, 200), a 30 by 40 element at (10, 20) is reported at (110, 220) with
    // its size unchanged.
    return QRect(widget_->mapToGlobal(local.topLeft()), local.size());
  }
  QAccessible::Role role() const override {
    return isValid() ? elements_->elementRole(index_) : QAccessible::NoRole;
  }
  QAccessible::State state() const override {
    QAccessible::State state;
    if (!isValid()) {
      state.invalid = true;
      return state;
    }
    state.disabled = !elements_->elementEnabled(index_);
    state.selectable = role() == QAccessible::Button;
    state.selected = elements_->elementSelected(index_);
    // This is the bounding box of what is visible, so an element in a covered gap between two
    // visible parts still counts as on screen.
    const QRect visible = widget_->visibleRegion().boundingRect();
    state.offscreen = !visible.intersects(elements_->elementRect(index_));
    return state;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    // Qt finds the press action through this cast. The static_cast must come before the conversion
    // to void*, since the action base lies at a different address than the first base.
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                : nullptr;
  }
  QStringList actionNames() const override {
    if (role() != QAccessible::Button) return {};
    return {QAccessibleActionInterface::pressAction()};
  }
  void doAction(const QString& action) override {
    if (!isValid() || action != QAccessibleActionInterface::pressAction()) return;
    // The state is checked again here, because the element may have been disabled since the client
    // last read it.
    if (role() == QAccessible::Button && elements_->elementEnabled(index_)) {
      elements_->pressElement(index_);
    }
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QPointer<QWidget> widget_;
  DrawnElements* elements_;
  int index_;
};

// The drawing widget: its children are its drawn elements, made on first use and kept (and
// registered with Qt) as long as this interface, that is as long as the widget.
class DrawnElementsInterface final : public QAccessibleWidget {
 public:
  DrawnElementsInterface(QWidget* widget, DrawnElements* elements)
      : QAccessibleWidget(widget, QAccessible::Pane), elements_(elements) {}
  ~DrawnElementsInterface() override {
    // Deletes the registered child interfaces, which no QObject would clean up.
    for (QAccessible::Id id : ids_) QAccessible::deleteAccessibleInterface(id);
  }

  int childCount() const override { return elements_->elementCount(); }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    // Fills up to the requested index, so an element's position in ids_ equals its index: child(3)
    // with one id present creates 1, 2 and 3. Ids stay when the element count drops; those
    // elements report themselves invalid and serve again if the count grows.
    while (static_cast<int>(ids_.size()) <= index) {
      ids_.push_back(QAccessible::registerAccessibleInterface(
          new DrawnElementInterface(widget(), elements_, static_cast<int>(ids_.size()))));
    }
    return QAccessible::accessibleInterface(ids_[static_cast<std::size_t>(index)]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    // Searches just the children made so far; one that was not yet created cannot be passed in.
    for (std::size_t i = 0; i < ids_.size(); ++i) {
      if (QAccessible::accessibleInterface(ids_[i]) == child) return static_cast<int>(i);
    }
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const QPoint local = widget()->mapFromGlobal(QPoint(x, y));
    for (int i = 0; i < childCount(); ++i) {
      // Where elements overlap, the lowest index wins.
      if (elements_->elementRect(i).contains(local)) return child(i);
    }
    return nullptr;
  }

 private:
  DrawnElements* elements_;
  // Mutable because child() is const in Qt's interface but creates entries on demand.
  mutable std::vector<QAccessible::Id> ids_;
};

// Presents a widget as a checkbox whose state and actions come from its AccessibleToggle side.
// Child widgets are not reported, so the whole control reads as one item.
class ToggleInterface final : public QAccessibleWidget {
 public:
  ToggleInterface(QWidget* widget, AccessibleToggle* toggle)
      : QAccessibleWidget(widget, QAccessible::CheckBox), toggle_(toggle) {}

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = true;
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
        // The checked state is also given as text, "1" or "0", for clients that read the value
        // instead of the state flags.
        return toggle_->accessibilityChecked() ? QStringLiteral("1") : QStringLiteral("0");
      default: return QAccessibleWidget::text(kind);
    }
  }
  QStringList actionNames() const override {
    // Toggle and press have the same effect here; the widget's own actions follow them in the
    // list.
    return QStringList{QAccessibleActionInterface::toggleAction(),
                       QAccessibleActionInterface::pressAction()} +
           toggle_->accessibilityActionNames();
  }
  void doAction(const QString& action) override {
    // Covers the widget's own actions too: a disabled toggle performs none of them.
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
  AccessibleToggle* toggle_;
};

// The order decides for a widget that fits several cases: toggle, then drawn elements, then
// button, and the stored kind last. The dynamic_casts go sideways from QWidget to a class that is
// not one of its bases, which works when the widget's real type inherits both.
QAccessibleInterface* interfaceFactory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) return nullptr;
  if (auto* toggle = dynamic_cast<AccessibleToggle*>(widget)) {
    return new ToggleInterface(widget, toggle);
  }
  if (auto* elements = dynamic_cast<DrawnElements*>(widget)) {
    return new DrawnElementsInterface(widget, elements);
  }
  if (auto* described = dynamic_cast<AccessibleButton*>(widget)) {
    // ButtonInterface needs a real QAbstractButton to click; without one, the widget falls through
    // to the stored kind.
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      return new ButtonInterface(button, described);
    }
  }
  switch (widget->property(kKindProperty).toInt()) {
    case kHidden: return new HiddenInterface(widget);
    case kElement:
      return new ElementInterface(
          widget, static_cast<QAccessible::Role>(widget->property(kRoleProperty).toInt()));
    case kContainer:
      return new ContainerInterface(
          widget, static_cast<QAccessible::Role>(widget->property(kRoleProperty).toInt()));
    // Null makes Qt carry on with its other factories and its standard interfaces, so ordinary
    // widgets are unaffected.
    default: return nullptr;
  }
}

}  // namespace

// Registers the factory on the first call and does nothing afterwards. The setters that store a
// kind call it themselves; a widget described by its class alone is recognized only once this has
// run.
void installAccessibilityInterfaces() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  QAccessible::installFactory(interfaceFactory);
}

void setAccessibilityHidden(QWidget* widget) {
  installAccessibilityInterfaces();
  widget->setProperty(kKindProperty, kHidden);
  // Keyboard focus must not land on something a screen reader is told does not exist.
  widget->setFocusPolicy(Qt::NoFocus);
}

void setAccessibleElement(QWidget* widget, QAccessible::Role role) {
  installAccessibilityInterfaces();
  // One property holds the kind, so a later call for another kind replaces this one instead of
  // adding to it.
  widget->setProperty(kKindProperty, kElement);
  widget->setProperty(kRoleProperty, static_cast<int>(role));
}

void setAccessibleContainer(QWidget* widget, QAccessible::Role role) {
  installAccessibilityInterfaces();
  widget->setProperty(kKindProperty, kContainer);
  // Stored as an int, and cast back to the enum when the factory builds the interface.
  widget->setProperty(kRoleProperty, static_cast<int>(role));
}

// Takes effect for elements and containers, which read the property on each query, so it can be
// called again whenever the value changes. Toggles, buttons and drawn elements supply their values
// themselves.
void setAccessibleValue(QWidget* widget, const QString& value) {
  widget->setProperty(kValueProperty, value);
}

}  // namespace qm
