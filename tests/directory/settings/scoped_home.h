// Sets HOME (or removes it) for the lifetime of the object and puts the old value back after.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

class ScopedHome {
 public:
  explicit ScopedHome(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("HOME")) {
      saved_ = old;
    }
    apply(value);
  }
  ~ScopedHome() { apply(saved_); }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  static void apply(const std::optional<std::string>& value) {
    if (value) {
      setenv("HOME", value->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

  std::optional<std::string> saved_;
};
