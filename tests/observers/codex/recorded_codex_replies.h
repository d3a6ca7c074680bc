#pragma once
// Replies recorded from the real Codex CLI, kept in tests/fixtures/codex with their paths made
// neutral. Tests that read them need QM_FIXTURE_DIR (tests/CMakeLists.txt).

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "base/json.h"

namespace qm::test {

inline Json recordedCodexReply(const std::string& name) {
  std::ifstream file(std::string(QM_FIXTURE_DIR) + "/codex/" + name);
  if (!file) throw std::runtime_error("missing fixture " + name);
  std::stringstream text;
  text << file.rdbuf();
  return Json::parse(text.str());
}

}  // namespace qm::test
