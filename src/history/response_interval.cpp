/*
 * Converts waits and their metric names to and from JSON, where one missing key or unknown metric
 * name makes the whole interval absent instead of partly filled.
 */
#include "history/response_interval.h"

namespace qm {

std::string_view toString(ResponseMetric metric) {
  switch (metric) {
    case ResponseMetric::betweenTurns:
      return "betweenTurns";
    case ResponseMetric::questions:
      return "questions";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "betweenTurns";
}

std::optional<ResponseMetric> responseMetricFromString(std::string_view text) {
  if (text == "betweenTurns") return ResponseMetric::betweenTurns;
  if (text == "questions") return ResponseMetric::questions;
  return std::nullopt;
}

Json ResponseInterval::toJson() const {
  return Json{{"id", id},
              {"metric", std::string(toString(metric))},
              {"start", start.secondsSinceReferenceDate()},
              {"end", end.secondsSinceReferenceDate()}};
}

std::optional<ResponseInterval> ResponseInterval::fromJson(const Json& json) {
  auto id = jsonString(json, "id");
  auto metricText = jsonString(json, "metric");
  auto start = jsonNumber(json, "start");
  auto end = jsonNumber(json, "end");
  if (!id || !metricText || !start || !end) return std::nullopt;
  auto metric = responseMetricFromString(*metricText);
  if (!metric) return std::nullopt;
  // The order of the two times is not checked here; a report drops an interval whose end precedes
  // its start.
  return ResponseInterval{std::move(*id), *metric, Date::fromSecondsSinceReferenceDate(*start),
                          Date::fromSecondsSinceReferenceDate(*end)};
}

}  // namespace qm
