#pragma once
// Observable values: the properties of the model that views and services follow.
//
// A subscriber hears of an assignment only when it changes the value; a property declared with
// `ObservableNotification::onEveryAssignment` (one that persists or re-runs work on each
// assignment) tells of every assignment. An `ObservationTracker` runs a computation and calls its
// handler once, at the first later notice of any observable value the computation read. QObjects
// that expose such values subscribe to them and emit their Qt change signals from the notice.
//
// Main thread only: nothing here locks. Either side may be destroyed first. Destroying an
// `Observable` silences every subscription and tracking of it, even in the middle of a notice;
// destroying a token or tracker removes its handler from every value it watched.

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace qm {

// Keeps one handler registered; destroying or resetting it removes the handler.
class [[nodiscard]] ObservationToken {
 public:
  ObservationToken() = default;
  explicit ObservationToken(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  ObservationToken(ObservationToken&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
  ObservationToken& operator=(ObservationToken&& other) noexcept {
    if (this != &other) {
      reset();
      cancel_ = std::exchange(other.cancel_, {});
    }
    return *this;
  }
  ObservationToken(const ObservationToken&) = delete;
  ObservationToken& operator=(const ObservationToken&) = delete;
  ~ObservationToken() { reset(); }

  void reset() {
    if (auto cancel = std::exchange(cancel_, {})) cancel();
  }

 private:
  std::function<void()> cancel_;
};

namespace observation_detail {

// The handlers of one observable value. Shared, so that a notice in progress and the tokens
// outlive the value safely; closed when the value is destroyed.
class Registry {
 public:
  std::uint64_t add(std::function<void()> handler) {
    std::uint64_t id = ++lastID_;
    handlers_.emplace(id, std::move(handler));
    return id;
  }
  void remove(std::uint64_t id) { handlers_.erase(id); }
  void close() {
    open_ = false;
    handlers_.clear();
  }

  // Calls the handlers registered before the notice began, in registration order. A handler
  // removed by an earlier one is skipped; one added during the notice waits for the next.
  void notify() {
    const std::uint64_t last = lastID_;
    auto it = handlers_.begin();
    while (open_ && it != handlers_.end() && it->first <= last) {
      const std::uint64_t id = it->first;
      auto handler = it->second;  // a copy: the handler may remove itself while it runs
      handler();
      it = handlers_.upper_bound(id);
    }
  }

  ObservationToken token(std::uint64_t id, const std::shared_ptr<Registry>& self) {
    return ObservationToken([weak = std::weak_ptr<Registry>(self), id] {
      if (auto registry = weak.lock()) registry->remove(id);
    });
  }

 private:
  std::map<std::uint64_t, std::function<void()>> handlers_;
  std::uint64_t lastID_ = 0;
  bool open_ = true;
};

// One armed tracking: the values read so far and the handler still to call.
class Tracking : public std::enable_shared_from_this<Tracking> {
 public:
  explicit Tracking(std::function<void()> onChange) : onChange_(std::move(onChange)) {}

  void record(const std::shared_ptr<Registry>& registry) {
    if (fired_) return;
    for (const auto& [watched, token] : watched_) {
      if (watched == registry.get()) return;
    }
    std::weak_ptr<Tracking> weak = weak_from_this();
    std::uint64_t id = registry->add([weak] {
      if (auto tracking = weak.lock()) tracking->fire();
    });
    watched_.emplace_back(registry.get(), registry->token(id, registry));
  }

  void cancel() {
    fired_ = true;
    onChange_ = nullptr;
    watched_.clear();
  }

  // The innermost computation being tracked on this thread, or null.
  static Tracking*& current() {
    static thread_local Tracking* tracking = nullptr;
    return tracking;
  }

 private:
  void fire() {
    if (fired_) return;
    auto handler = std::move(onChange_);
    cancel();
    if (handler) handler();
  }

  bool fired_ = false;
  std::function<void()> onChange_;
  // The registry address only tells values apart while the computation runs.
  std::vector<std::pair<const Registry*, ObservationToken>> watched_;
};

}  // namespace observation_detail

enum class ObservableNotification { onChange, onEveryAssignment };

// A value that tells its subscribers and trackers about assignments. Neither copied nor moved:
// it is a property of the object that owns it.
template <class T, ObservableNotification kNotification = ObservableNotification::onChange>
class Observable {
 public:
  Observable() = default;
  explicit Observable(T initial) : value_(std::move(initial)) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;
  ~Observable() { registry_->close(); }

  // The value; a computation run by an `ObservationTracker` records the read.
  const T& get() const {
    if (auto* tracking = observation_detail::Tracking::current()) tracking->record(registry_);
    return value_;
  }

  // Stores `value` and tells the subscribers when it differs from the old one (or always, for
  // `onEveryAssignment`). Returns whether the value changed.
  bool set(T value) {
    bool changed = true;
    if constexpr (std::equality_comparable<T>) changed = !(value_ == value);
    value_ = std::move(value);
    if (changed || kNotification == ObservableNotification::onEveryAssignment) {
      auto registry = registry_;  // keeps the handler list alive if a handler destroys this value
      registry->notify();
    }
    return changed;
  }

  // Changes the value in place with `change` and tells the subscribers. Only for values whose
  // every assignment is told: telling a change apart would need a copy of the old value, which
  // this exists to avoid.
  template <class Change>
    requires(kNotification == ObservableNotification::onEveryAssignment)
  void modify(Change&& change) {
    std::forward<Change>(change)(value_);
    auto registry = registry_;  // keeps the handler list alive if a handler destroys this value
    registry->notify();
  }

  // Calls `handler` with the new value after each notice, until the token is gone.
  ObservationToken subscribe(std::function<void(const T&)> handler) {
    // `this` is safe: the registry is closed before this value goes away.
    std::uint64_t id = registry_->add([this, handler = std::move(handler)] { handler(value_); });
    return registry_->token(id, registry_);
  }

 private:
  T value_{};
  std::shared_ptr<observation_detail::Registry> registry_ =
      std::make_shared<observation_detail::Registry>();
};

// Runs computations and calls a handler once, at the first notice of any observable value the
// latest computation read. Destroying the tracker, or starting a new computation, disarms it.
class ObservationTracker {
 public:
  ObservationTracker() = default;
  ObservationTracker(const ObservationTracker&) = delete;
  ObservationTracker& operator=(const ObservationTracker&) = delete;
  ~ObservationTracker() { cancel(); }

  // Returns what `computation` returns. `onChange` may call `track` again to follow the values
  // anew.
  template <class Computation>
  decltype(auto) track(Computation&& computation, std::function<void()> onChange) {
    cancel();
    tracking_ = std::make_shared<observation_detail::Tracking>(std::move(onChange));
    // Holds the tracking even if the computation cancels this tracker or destroys its owner.
    struct Scope {
      std::shared_ptr<observation_detail::Tracking> tracking;
      observation_detail::Tracking* previous;
      explicit Scope(std::shared_ptr<observation_detail::Tracking> t)
          : tracking(std::move(t)),
            previous(std::exchange(observation_detail::Tracking::current(), tracking.get())) {}
      ~Scope() { observation_detail::Tracking::current() = previous; }
    } scope(tracking_);
    return std::forward<Computation>(computation)();
  }

  void cancel() {
    if (auto tracking = std::exchange(tracking_, nullptr)) tracking->cancel();
  }

 private:
  std::shared_ptr<observation_detail::Tracking> tracking_;
};

}  // namespace qm
