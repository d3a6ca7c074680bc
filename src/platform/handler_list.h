#pragma once
// Handlers of a service's notices ("the window list changed", "the running applications
// changed"), each kept registered by an `ObservationToken`. A notice calls the handlers that were
// registered when it began, in registration order; a handler may remove itself or others, add
// new ones (they wait for the next notice) or destroy the list while it runs.
//
// Main thread only: nothing here locks.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "platform/observable.h"

namespace qm {

template <class... Arguments>
class HandlerList {
 public:
  using Handler = std::function<void(Arguments...)>;

  HandlerList() = default;
  HandlerList(const HandlerList&) = delete;
  HandlerList& operator=(const HandlerList&) = delete;
  ~HandlerList() { state_->open = false; }

  ObservationToken add(Handler handler) {
    const std::uint64_t id = ++state_->lastID;
    state_->handlers.emplace(id, std::move(handler));
    return ObservationToken([weak = std::weak_ptr<State>(state_), id] {
      if (auto state = weak.lock()) state->handlers.erase(id);
    });
  }

  void notify(Arguments... arguments) {
    auto state = state_;  // keeps the handlers alive if a handler destroys this list
    const std::uint64_t last = state->lastID;
    auto it = state->handlers.begin();
    while (state->open && it != state->handlers.end() && it->first <= last) {
      const std::uint64_t id = it->first;
      Handler handler = it->second;  // a copy: the handler may remove itself while it runs
      handler(arguments...);
      it = state->handlers.upper_bound(id);
    }
  }

  bool empty() const { return state_->handlers.empty(); }

 private:
  struct State {
    std::map<std::uint64_t, Handler> handlers;
    std::uint64_t lastID = 0;
    bool open = true;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace qm
