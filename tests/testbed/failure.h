// The one error type of the test bed. A fixture that cannot set itself up has no useful way to go
// on, so it throws: gtest turns the exception into a failed test with this text.
#pragma once

#include <stdexcept>
#include <string>

namespace testbed {

class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& what) : std::runtime_error(what) {}
};

// "<what>: <system message> (errno N)" for the current errno.
[[noreturn]] void throw_system_failure(const std::string& what);

}  // namespace testbed
