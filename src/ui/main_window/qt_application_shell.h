#pragma once
// The desktop's application shell. The main window is the top-level widget named "main"; it is
// made by the given factory when it is opened and none exists, opens centred in the screen's
// available area, and it may delete itself when closed. Activation goes through Qt (`QWindow::requestActivate`, which hands the desktop an
// activation token where the platform asks for one) and, on X11, also through the window
// manager's `_NET_ACTIVE_WINDOW` request; the request for attention is `QApplication::alert`.
//
// Linux has no Dock and no application-wide hide: the activation policy is kept for the paths
// that switch it, and `unhide` does nothing. The desktop cannot be asked to open a running
// application again, so `reopen` runs its completion on the next turn of the event loop. Main
// thread only.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "ui/main_window/application_shell.h"

namespace qm {

class WindowSystem;

class QtApplicationShell final : public QObject, public ApplicationShell {
  Q_OBJECT

 public:
  // How long the task bar entry asks for attention.
  static constexpr int kAttentionMilliseconds = 2000;

  // `makeMainWindow` makes the (hidden) main window; `windowSystem` (optional, X11) must outlive
  // the shell.
  explicit QtApplicationShell(std::function<QWidget*()> makeMainWindow,
                              WindowSystem* windowSystem = nullptr, QObject* parent = nullptr);

  ActivationPolicy activationPolicy() const override { return policy_; }
  void setActivationPolicy(ActivationPolicy policy) override { policy_ = policy; }
  void unhide() override {}
  void openMainWindow() override;
  void activate() override;
  bool isActive() const override;
  void reopen(std::function<void()> done) override;
  bool hasMainWindow() const override { return mainWindow() != nullptr; }
  bool isMainWindowMinimized() const override;
  void restoreMainWindow() override;
  void focusMainWindow() override;
  void raiseMainWindow() override;
  void requestAttention() override;

  // The first top-level widget named "main"; null when there is none.
  QWidget* mainWindow() const;

 private:
  std::function<QWidget*()> makeMainWindow_;
  WindowSystem* windowSystem_;
  ActivationPolicy policy_ = ActivationPolicy::accessory;
};

}  // namespace qm
