#pragma once
// A writable SQLite connection, as the agents themselves hold one, for tests that build the
// databases the observers read. Header-only: the test executable links SQLite through the library
// under test.

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace qm::test {

class SqliteDatabase {
 public:
  explicit SqliteDatabase(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) {
      std::string message = sqlite3_errmsg(db_);
      sqlite3_close(db_);
      throw std::runtime_error(message);
    }
  }
  ~SqliteDatabase() { sqlite3_close(db_); }
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  sqlite3* get() const { return db_; }

  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(message + " in " + sql);
    }
  }

  // A text as an SQL literal, or NULL.
  static std::string literal(const std::optional<std::string>& text) {
    if (!text) return "NULL";
    std::string out = "'";
    for (char c : *text) {
      out += c;
      if (c == '\'') out += '\'';
    }
    return out + "'";
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace qm::test
