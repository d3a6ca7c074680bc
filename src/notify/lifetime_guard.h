#pragma once
// Callbacks that outlive their owner safely: a guarded callback runs its work only while the
// guard exists, so an answer arriving after the owner is gone does nothing. The owner declares
// the guard as its last member, so it is destroyed first. Main thread only.

#include <memory>
#include <utility>

namespace qm {

class LifetimeGuard {
 public:
  LifetimeGuard() = default;
  LifetimeGuard(const LifetimeGuard&) = delete;
  LifetimeGuard& operator=(const LifetimeGuard&) = delete;

  // A callable taking any arguments that forwards them to `work` while the guard lives.
  template <class Work>
  auto guard(Work work) const {
    return [alive = std::weak_ptr<const char>(token_),
            work = std::move(work)](auto&&... arguments) mutable {
      if (alive.lock()) work(std::forward<decltype(arguments)>(arguments)...);
    };
  }

 private:
  std::shared_ptr<const char> token_ = std::make_shared<const char>(0);
};

}  // namespace qm
