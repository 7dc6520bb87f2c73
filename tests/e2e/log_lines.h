// The standard output of a program run with its timestamps masked, so that whole outputs can be
// compared.
#pragma once

#include <regex>
#include <string>

namespace e2e {

// Every log line starts with a timestamp like 2024-03-01T09:15:02.123456Z; it becomes "<time>".
inline std::string without_timestamps(const std::string& output) {
  static const std::regex timestamp(R"((^|\n)\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z )");
  return std::regex_replace(output, timestamp, "$1<time> ");
}

}  // namespace e2e
