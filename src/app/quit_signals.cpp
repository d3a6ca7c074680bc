/*
 * Turns SIGTERM, SIGINT and SIGHUP, and the end of the desktop session, into quit events for a
 * receiver. A signal travels from onSignal() through a non-blocking pipe to drain(), which the
 * socket notifier calls from the event loop. The handler finds the pipe only through the global
 * writeEnd, which also marks that an object is installed. The session's end needs no pipe, since
 * Qt reports it by a signal of its own.
 */
#include "app/quit_signals.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <utility>

namespace qm {

namespace {

constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end, for the handler; -1 while no object is installed.
std::atomic<int> writeEnd{-1};

void onSignal(int signalNumber) {
  // write() may change errno, and the interrupted code may be about to read its own.
  const int saved = errno;
  const int end = writeEnd.load();
  if (end >= 0) {
    const auto byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds requests enough; the byte may be dropped.
    (void)!::write(end, &byte, 1);
  }
  errno = saved;
}

}  // namespace

std::optional<QuitReason> QuitSignals::reasonForSignal(int signalNumber) {
  switch (signalNumber) {
    case SIGTERM:
      return QuitReason::terminateSignal;
    case SIGINT:
      return QuitReason::interruptSignal;
    case SIGHUP:
      return QuitReason::hangupSignal;
    default:
      return std::nullopt;
  }
}

QuitSignals::QuitSignals(Receiver receiver, QObject* parent)
    : QObject(parent), receiver_(std::move(receiver)) {
  if (writeEnd.load() >= 0) throw std::runtime_error("The quit signals are watched already");
  int ends[2];
  // Non-blocking on both ends: a full pipe must not hold up the handler, and drain() ends when a
  // read finds the pipe empty.
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("Cannot make the pipe for the quit signals");
  }
  readEnd_ = ends[0];
  // Set before the handlers are installed below, so that the first signal already finds the pipe.
  writeEnd.store(ends[1]);

  notifier_ = new QSocketNotifier(readEnd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::drain);

  for (int index = 0; index < 3; ++index) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(kSignals[index], &action, &previous_[index]);
  }
}

QuitSignals::~QuitSignals() {
  // The old handlers return first, so that a later signal does not reach onSignal() once the pipe
  // is closed.
  for (int index = 0; index < 3; ++index) ::sigaction(kSignals[index], &previous_[index], nullptr);
  const int end = writeEnd.exchange(-1);
  if (end >= 0) ::close(end);
  // The notifier goes before the descriptor it watches is closed.
  delete notifier_;
  if (readEnd_ >= 0) ::close(readEnd_);
}

void QuitSignals::drain() {
  unsigned char bytes[64];
  ssize_t count;
  while ((count = ::read(readEnd_, bytes, sizeof bytes)) > 0) {
    for (ssize_t index = 0; index < count; ++index) {
      if (auto reason = reasonForSignal(bytes[index]); reason && receiver_) {
        receiver_(QuitEvent{reason});
      }
    }
  }
}

void followSessionEnd(QGuiApplication& application, QObject* context, QuitSignals::Receiver receiver,
                      std::function<void()> willQuit) {
  QObject::connect(&application, &QGuiApplication::commitDataRequest, context,
                   [receiver = std::move(receiver)](QSessionManager&) {
                     if (receiver) receiver(QuitEvent{QuitReason::sessionEnd});
                   });
  QObject::connect(&application, &QCoreApplication::aboutToQuit, context,
                   [willQuit = std::move(willQuit)] {
                     if (willQuit) willQuit();
                   });
}

}  // namespace qm
