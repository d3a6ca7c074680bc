#pragma once
// SIGTERM, SIGINT and SIGHUP as requests to quit, delivered on the main thread's event loop. The
// handler only writes the signal's number into a pipe (a self-pipe); a socket notifier reads it
// and tells the receiver, so nothing runs inside the handler. One object at a time per process:
// it installs the handlers when made and puts the previous ones back when it ends.

#include <QObject>

#include <csignal>
#include <functional>
#include <optional>

#include "app/quillmere_app_delegate.h"

class QGuiApplication;
class QSocketNotifier;

namespace qm {

class QuitSignals final : public QObject {
  Q_OBJECT

 public:
  // Called with the quit event of each signal that arrived.
  using Receiver = std::function<void(const QuitEvent& event)>;

  // Throws std::runtime_error when the pipe cannot be made or another object is installed.
  explicit QuitSignals(Receiver receiver, QObject* parent = nullptr);
  ~QuitSignals() override;
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // The reason a signal stands for; absent for signals not watched here.
  static std::optional<QuitReason> reasonForSignal(int signalNumber);

 private:
  void drain();

  Receiver receiver_;
  int readEnd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  struct sigaction previous_[3] = {};
};

// The session manager ending the session: the application's commit-data request becomes the quit
// event `sessionEnd` for `receiver`; the event loop's end, whatever asked for it, calls
// `willQuit` (the delegate's `applicationWillQuit`). Both stop with `context`.
void followSessionEnd(QGuiApplication& application, QObject* context, QuitSignals::Receiver receiver,
                      std::function<void()> willQuit);

}  // namespace qm
