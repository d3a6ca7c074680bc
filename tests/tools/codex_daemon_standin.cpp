// A Codex CLI daemon for the idle benchmark and for checks by hand: the tests' app-server fake on
// a Unix socket, serving threads until it is killed.
//
//   codex_daemon_standin SOCKET [THREADS [working|waiting|idle]]
//
// SOCKET's folder is made (mode 0700, as Codex makes it) when missing. THREADS (1 by default)
// threads are listed, each last updated at the start: working ("active", the default), waiting
// for an approval, or idle.

#include <sys/stat.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "observers/codex/codex_daemon_fixtures.h"
#include "support/fake_codex_app_server.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s SOCKET [THREADS [working|waiting|idle]]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path socket = argv[1];
  const int count = argc >= 3 ? std::atoi(argv[2]) : 1;
  if (count < 1) {
    std::fprintf(stderr, "THREADS must be a positive number\n");
    return 2;
  }
  const std::string state = argc == 4 ? argv[3] : "working";
  qm::Json status;
  if (state == "working") {
    status = qm::test::activeStatus();
  } else if (state == "waiting") {
    status = qm::test::activeStatus({"waitingOnApproval"});
  } else if (state == "idle") {
    status = qm::Json{{"type", "idle"}};
  } else {
    std::fprintf(stderr, "the state is one of working, waiting, idle\n");
    return 2;
  }
  QCoreApplication application(argc, argv);
  try {
    std::filesystem::create_directories(socket.parent_path());
    ::chmod(socket.parent_path().c_str(), 0700);
    qm::test::FakeCodexAppServer server(socket);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    std::vector<qm::Json> threads;
    for (int n = 1; n <= count; ++n) {
      qm::Json thread = qm::test::codexThread(n, status);
      thread["updatedAt"] = now;
      thread["recencyAt"] = now;
      threads.push_back(std::move(thread));
    }
    server.serveThreads(threads);
    std::printf("serving %d %s thread(s) on %s\n", count, state.c_str(), socket.c_str());
    std::fflush(stdout);
    return QCoreApplication::exec();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
