#include "launch/script_runner.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <algorithm>

#include "launch/terminal_focus.h"

namespace qm {

struct ScriptRunner::Run {
  std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
  std::function<void(ScriptAnswer)> done;
  std::string output;
  std::optional<TimerId> timeLimit;
  bool finished = false;
  bool answering = false;  // inside `done`, maybe inside the process's own signal

  void readOutput() {
    const QByteArray data = process->readAllStandardOutput();
    // Only a short answer can be "shown"; a chatty child cannot grow the buffer.
    const std::size_t room = kMaxOutputBytes + 1 - std::min(output.size(), kMaxOutputBytes + 1);
    output.append(data.constData(), std::min(room, static_cast<std::size_t>(data.size())));
  }
};

ScriptRunner::ScriptRunner(Scheduler& scheduler) : scheduler_(scheduler) {}

ScriptRunner::~ScriptRunner() {
  for (auto& run : runs_) {
    if (run->timeLimit) scheduler_.cancel(*run->timeLimit);
    run->process->disconnect();
    if (run->process->state() != QProcess::NotRunning) {
      run->process->kill();
      run->process->waitForFinished(-1);  // reaps it; SIGKILL cannot be ignored
    }
  }
}

void ScriptRunner::run(std::vector<std::string> command, std::string tty,
                       std::function<void(ScriptAnswer)> done) {
  dropFinished();
  runs_.push_back(std::make_unique<Run>());
  Run& run = *runs_.back();
  run.done = std::move(done);
  QProcess& process = *run.process;
  QStringList arguments;
  for (std::size_t i = 1; i < command.size(); ++i) {
    arguments.push_back(QString::fromStdString(command[i]));
  }
  arguments.push_back(QString::fromStdString(tty));
  process.setProgram(command.empty() ? QString() : QString::fromStdString(command.front()));
  process.setArguments(arguments);
  process.setInputChannelMode(QProcess::ForwardedInputChannel);
  process.setStandardErrorFile(QProcess::nullDevice());

  QObject::connect(&process, &QProcess::readyReadStandardOutput, [&run] { run.readOutput(); });
  QObject::connect(
      &process, &QProcess::finished, [this, &run](int exitCode, QProcess::ExitStatus status) {
        run.readOutput();
        const int exitStatus = status == QProcess::NormalExit ? exitCode : -1;
        const bool overlong = run.output.size() > kMaxOutputBytes;
        finish(run, ScriptAnswer{!overlong && isShownAnswer(exitStatus, run.output), std::nullopt});
      });
  QObject::connect(&process, &QProcess::errorOccurred, [this, &run](QProcess::ProcessError error) {
    // Other errors (a crash, the kill at the time limit) end in `finished`.
    if (error == QProcess::FailedToStart) {
      finish(run, ScriptAnswer{false, run.process->errorString().toStdString()});
    }
  });
  if (command.empty() || !command.front().starts_with('/')) {
    finish(run, ScriptAnswer{false, std::string("No program to run.")});
    return;
  }
  run.timeLimit = scheduler_.postAfter(kTimeLimitSeconds, [&run] {
    run.timeLimit.reset();
    run.process->kill();
  });
  process.start();
}

std::size_t ScriptRunner::runningCount() const {
  return static_cast<std::size_t>(
      std::count_if(runs_.begin(), runs_.end(), [](const auto& run) { return !run->finished; }));
}

void ScriptRunner::finish(Run& run, ScriptAnswer answer) {
  if (run.finished) return;
  run.finished = true;
  if (run.timeLimit) {
    scheduler_.cancel(*run.timeLimit);
    run.timeLimit.reset();
  }
  // The process object may be inside its own signal here: it is deleted at a later run, once
  // the answer has been delivered, or with the runner.
  auto done = std::move(run.done);
  run.answering = true;
  done(std::move(answer));
  run.answering = false;
}

void ScriptRunner::dropFinished() {
  runs_.remove_if([](const auto& run) { return run->finished && !run->answering; });
}

}  // namespace qm
