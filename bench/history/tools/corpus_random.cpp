/*
 * Draws every value from one seeded Mersenne Twister and cuts text from a 4 MiB pool that the same
 * generator fills at construction. Each call moves the shared state on, so equal results need the
 * same calls in the same order, not just the same seed.
 */
#include "corpus_random.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

namespace qm::bench {

namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// Pre-escaped JSON text to cut record contents from: words, code with quotes and braces, line
// breaks. Every backslash starts a two-byte escape.
std::string makeTextPool(std::mt19937& random) {
  static const std::vector<std::string_view> words = {
      "the",
      "function",
      "returns",
      "value",
      "error",
      "file",
      "test",
      "build",
      "let",
      "const",
      "if",
      "{",
      "}",
      "(",
      ")",
      ";",
      "=>",
      "\\\"name\\\"",
      "\\\"path\\\":",
      "[1, 2]",
      "<div>",
      "\\n",
      "\\n    ",
      "\\t",
      "TODO",
      "über",
      "naïve",
      "–",
      "→",
      "✓",
      "src/main.cpp:42:",
      "warning:",
      "#include",
      "std::vector<int>",
      "return",
      "self.",
      "await",
      "async",
      "0x7f",
  };
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  std::string pool;
  // The last word and its space can pass 4 MiB by up to 16 bytes; the spare room avoids a
  // reallocation for them.
  pool.reserve(4 * kMiB + 64);
  while (pool.size() < 4 * kMiB) {
    pool += words[pick(random)];
    pool += ' ';
  }
  return pool;
}

}  // namespace

// Members are initialized in declaration order, so `random_` has to stay declared before `pool_`,
// whose filling draws from it.
CorpusRandom::CorpusRandom(std::uint32_t seed) : random_(seed), pool_(makeTextPool(random_)) {}

int CorpusRandom::integer(int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(random_);
}

std::uint64_t CorpusRandom::size(std::uint64_t low, std::uint64_t high) {
  return std::uniform_int_distribution<std::uint64_t>(low, high)(random_);
}
double CorpusRandom::lognormal() { return std::lognormal_distribution<double>(0, 1.6)(random_); }

bool CorpusRandom::chance(double p) { return std::bernoulli_distribution(p)(random_); }

double CorpusRandom::seconds(double low, double high) {
  return std::uniform_real_distribution<double>(low, high)(random_);
}
std::string CorpusRandom::token(int length) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out(static_cast<std::size_t>(length), 'x');
  // There are 62 letters and digits; the array's terminating zero at index 62 is never picked.
  for (char& c : out) c = kAlphabet[random_() % 62];
  return out;
}

std::string CorpusRandom::uuid() {
  char buffer[40];
  // The third group starts with a literal 4, the version. Masking and setting 0x8000 puts the
  // fourth group between 8000 and bfff, as the variant requires.
  std::snprintf(
      buffer, sizeof buffer, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(random_()),
      static_cast<unsigned>(random_() & 0xffff), static_cast<unsigned>(random_() & 0xfff),
      static_cast<unsigned>((random_() & 0x3fff) | 0x8000),
      static_cast<unsigned long long>(((static_cast<std::uint64_t>(random_()) << 32) | random_()) &
                                      0xffffffffffffULL));
  return buffer;
}

std::string CorpusRandom::text(std::size_t low, std::size_t high) {
  std::size_t length = std::uniform_int_distribution<std::size_t>(low, high)(random_);
  std::string out;
  out.reserve(length + 8);
  // Trimming can shorten a piece, even to nothing: one byte wanted at the start of "ü" yields
  // none. The loop therefore goes on until exactly `length` bytes are there.
  while (out.size() < length) {
    std::size_t want = std::min<std::size_t>(length - out.size(), pool_.size() / 2);
    std::size_t start = random_() % (pool_.size() - want);
    // Start and end on whole UTF-8 characters.
    while (start < pool_.size() && (static_cast<unsigned char>(pool_[start]) & 0xC0) == 0x80) {
      ++start;
    }
    // A start right behind a backslash is the second byte of an escape, so it moves past it.
    if (start > 0 && pool_[start - 1] == '\\') ++start;
    std::size_t end = std::min(start + want, pool_.size());
    while (end > start && (static_cast<unsigned char>(pool_[end]) & 0xC0) == 0x80) --end;
    std::size_t backslashes = 0;
    while (end - backslashes > start && pool_[end - 1 - backslashes] == '\\') ++backslashes;
    // An odd run means that the last backslash opens an escape whose second byte lies beyond the
    // cut.
    if (backslashes % 2 == 1) --end;
    out.append(pool_, start, end - start);
  }
  return out;
}

}  // namespace qm::bench
