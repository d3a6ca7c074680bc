#pragma once
// What a history reader hands back: a value, none (nothing to read there), or the news that the
// load was cancelled. Cancellation is kept apart from "no data" so a stopped load is never taken
// for an empty history.

#include <optional>
#include <utility>

namespace qm {

template <typename T>
struct CancellableResult {
  std::optional<T> value;  // absent: no data, or cancelled
  bool cancelled = false;

  static CancellableResult of(T value) { return CancellableResult{std::move(value), false}; }
  static CancellableResult none() { return CancellableResult{}; }
  static CancellableResult cancellation() { return CancellableResult{std::nullopt, true}; }
};

}  // namespace qm
