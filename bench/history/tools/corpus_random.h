#pragma once
// The random choices and text of the generated history corpora: deterministic for a seed, with a
// pool of pre-escaped JSON text (words, code with quotes and braces, line breaks, non-ASCII) to
// cut record contents from.

#include <cstdint>
#include <random>
#include <string>

namespace qm::bench {

class CorpusRandom {
 public:
  explicit CorpusRandom(std::uint32_t seed);

  bool chance(double p);
  double seconds(double low, double high);  // uniform
  std::uint64_t size(std::uint64_t low, std::uint64_t high);
  int integer(int low, int high);
  double lognormal();             // spread of session sizes
  std::string token(int length);  // letters and digits
  std::string uuid();             // lower-case, version 4
  // A piece of the pool of `low` to `high` bytes, ready to stand inside a JSON string: never
  // cutting an escape or a UTF-8 character in two.
  std::string text(std::size_t low, std::size_t high);

 private:
  std::mt19937 random_;
  std::string pool_;
};

}  // namespace qm::bench
