#pragma once
// A notification center for tests: it logs every call, holds each answer until the test releases
// it (answers never come inside a call), keeps waiting and delivered requests, can refuse adds and
// hands a simulated click to the response handler. Header-only, so that test support needs no
// notification library.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "notify/user_notification_center.h"

namespace qm::test {

class FakeUserNotificationCenter final : public UserNotificationCenter {
 public:
  // What the next answers say.
  NotificationAuthorization status = NotificationAuthorization::authorized;
  std::optional<std::string> requestAuthorizationError;
  // Adds whose identifier this accepts are refused with an error.
  std::function<bool(const NotificationRequest&)> refuses;

  // Requests waiting for their instant, in the order added; delivered ones, in the order added.
  std::vector<NotificationRequest> waiting;
  std::vector<NotificationRequest> delivered;
  // Every call, e.g. "add usage-reset.k.300.100", "pending", "removePending a,b".
  std::vector<std::string> calls;

  void authorization(AuthorizationAnswer answer) override {
    calls.push_back("authorization");
    hold([this, answer = std::move(answer)] { answer(status); });
  }
  void requestAuthorization(Completion done) override {
    calls.push_back("requestAuthorization");
    hold([this, done = std::move(done)] { done(requestAuthorizationError); });
  }
  void add(NotificationRequest request, Completion done) override {
    calls.push_back("add " + request.identifier);
    hold([this, request = std::move(request), done = std::move(done)] {
      if (refuses && refuses(request)) {
        done("refused");
        return;
      }
      std::erase_if(waiting, [&](const auto& r) { return r.identifier == request.identifier; });
      (request.fireAt ? waiting : delivered).push_back(request);
      done(std::nullopt);
    });
  }
  void pending(PendingAnswer answer) override {
    calls.push_back("pending");
    hold([this, answer = std::move(answer)] { answer(waiting); });
  }
  void removePending(std::vector<std::string> identifiers) override {
    calls.push_back("removePending " + joined(identifiers));
    const std::set<std::string> removed(identifiers.begin(), identifiers.end());
    std::erase_if(waiting, [&](const auto& r) { return removed.contains(r.identifier); });
  }
  void removeDelivered(std::vector<std::string> identifiers) override {
    calls.push_back("removeDelivered " + joined(identifiers));
    const std::set<std::string> removed(identifiers.begin(), identifiers.end());
    std::erase_if(delivered, [&](const auto& r) { return removed.contains(r.identifier); });
  }
  void setResponseHandler(ResponseHandler handler) override { handler_ = std::move(handler); }

  // Answers held back so far.
  std::size_t answersHeld() const { return held_.size(); }
  // Gives the oldest held answer; false when none is held.
  bool releaseOne() {
    if (held_.empty()) return false;
    auto answer = std::move(held_.front());
    held_.pop_front();
    answer();
    return true;
  }
  // Gives every held answer, also those asked for meanwhile.
  void releaseAll() {
    while (releaseOne()) {
    }
  }

  // The user acts on a delivered notification.
  void respond(const NotificationResponse& response) {
    if (handler_) handler_(response);
  }
  bool hasResponseHandler() const { return static_cast<bool>(handler_); }

  // Calls whose text begins with `prefix`.
  std::size_t count(std::string_view prefix) const {
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(),
                      [&](const std::string& call) { return call.starts_with(prefix); }));
  }
  std::vector<std::string> identifiers(const std::vector<NotificationRequest>& requests) const {
    std::vector<std::string> ids;
    for (const auto& request : requests) ids.push_back(request.identifier);
    return ids;
  }

 private:
  void hold(std::function<void()> answer) { held_.push_back(std::move(answer)); }
  static std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : ",") + item;
    return text;
  }

  std::deque<std::function<void()>> held_;
  ResponseHandler handler_;
};

}  // namespace qm::test
