#pragma once
// One measured wait of an agent for the user: from the moment the agent handed over (its turn
// finished, or it asked a question) to the user's reply.

#include <optional>
#include <string>
#include <string_view>

#include "base/date.h"
#include "base/json.h"

namespace qm {

enum class ResponseMetric {
  betweenTurns,  // turn finished → the user's next message
  questions,     // question asked → the user's answer
};

std::string_view toString(ResponseMetric metric);  // "betweenTurns", "questions"
std::optional<ResponseMetric> responseMetricFromString(std::string_view text);

struct ResponseInterval {
  // Identity within one agent tool (the user message's record id, a question's tool-call id, …);
  // a report counts each metric and id once.
  std::string id;
  ResponseMetric metric = ResponseMetric::betweenTurns;
  Date start;  // when the agent handed over
  Date end;    // when the user replied

  // end − start in seconds; may be negative in what readers produce.
  double duration() const { return end.secondsSince(start); }

  // {"id": …, "metric": "questions", "start": 757382400.5, "end": 757382490.5}: times as seconds
  // since 2001-01-01 UTC.
  Json toJson() const;
  // All four keys with their types are required; other members are ignored. Times come back
  // rounded to the microsecond, so a round trip keeps them exactly.
  static std::optional<ResponseInterval> fromJson(const Json& json);

  friend bool operator==(const ResponseInterval&, const ResponseInterval&) = default;
};

}  // namespace qm
