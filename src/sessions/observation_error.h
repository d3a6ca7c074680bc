#pragma once
// The error the observers throw. It carries no message: each catcher turns it into its own
// observation message or resets what it holds.

#include <exception>

namespace qm {

class ObservationError : public std::exception {
 public:
  enum class Kind {
    invalidUpdate,  // received data is malformed or does not continue the state held
    unavailable,    // a source cannot be used now
  };

  explicit ObservationError(Kind kind) : kind_(kind) {}
  static ObservationError invalidUpdate() { return ObservationError(Kind::invalidUpdate); }
  static ObservationError unavailable() { return ObservationError(Kind::unavailable); }

  Kind kind() const { return kind_; }
  const char* what() const noexcept override {
    return kind_ == Kind::invalidUpdate ? "invalid update" : "unavailable";
  }

 private:
  Kind kind_;
};

}  // namespace qm
