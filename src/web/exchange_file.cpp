/*
 * Parses a file's contents only once the capped read has succeeded, so a refused file never
 * reaches the parser.
 */
#include "web/exchange_file.h"

#include "base/files.h"

namespace qm {

std::optional<Json> readExchangeFile(const std::filesystem::path& path) {
  auto bytes = readFileCapped(path, kExchangeFileMaxBytes, /*followSymlinks=*/false);
  if (!bytes) return std::nullopt;
  return parseJsonValue(*bytes.contents);
}

}  // namespace qm
