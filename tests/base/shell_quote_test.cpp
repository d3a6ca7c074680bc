/*
 * Checks shellQuoted first against expected literals and then against a real /bin/sh. The second
 * check forks a shell that prints the quoted word into a pipe, and the parent compares what it
 * reads with the original word.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/shell_quote.h"

namespace qm {
namespace {

TEST(ShellQuote, QuotesKnownWords) {
  // A quote cannot be escaped inside single quotes, so each one closes the string, adds an escaped
  // quote and opens it again.
  EXPECT_EQ(shellQuoted("it's"), "'it'\\''s'");
  EXPECT_EQ(shellQuoted(""), "''");
  EXPECT_EQ(shellQuoted("plain"), "'plain'");
  EXPECT_EQ(shellQuoted("a b"), "'a b'");
  EXPECT_EQ(shellQuoted("''"), "''\\'''\\'''");
}

// Runs `/bin/sh -c "printf %s <quoted>"` and returns what the shell printed.
std::string echoedByShell(const std::string& word) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "<pipe failed>";
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    std::string script = "printf %s " + shellQuoted(word);
    ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  // Reading ends only when no process holds the write end, so the parent had to close its own
  // first. Waiting for the child before reading could hang on a full pipe.
  std::string out;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, got);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return out;
}

TEST(ShellQuote, ShellReadsBackTheExactWord) {
  const std::string words[] = {
      "it's",
      "$HOME `id` $(id) ${x}",
      "a\"b\\c",
      "semi; rm -rf / && echo | cat > file",
      "new\nline\ttab",
      "*?[a]~",
      "'",
      "-n",
      "caf\u00E9 \U0001F600",
  };
  for (const std::string& word : words) {
    EXPECT_EQ(echoedByShell(word), word);
  }
}

}  // namespace
}  // namespace qm
