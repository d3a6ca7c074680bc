#pragma once
// Process-wide values that hold Qt objects (icons, images, a network manager) must go before the Qt
// application does. `applicationScoped<T>()` keeps one T as a child of the application object:
// created on first use, destroyed with the application, created afresh for a later one.
// Main thread only.

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

namespace qm {

namespace detail {

template <typename T>
class ApplicationScopedHolder final : public QObject {
 public:
  explicit ApplicationScopedHolder(QObject* parent) : QObject(parent) {}
  T value;
};

}  // namespace detail

template <typename T>
T& applicationScoped() {
  static QPointer<detail::ApplicationScopedHolder<T>> holder;
  if (!holder) holder = new detail::ApplicationScopedHolder<T>(QCoreApplication::instance());
  return holder->value;
}

}  // namespace qm
