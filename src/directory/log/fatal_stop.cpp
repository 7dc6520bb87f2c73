/*
 * Reports on standard error without going through the log, then ends by `std::_Exit`, so neither
 * destructors nor `atexit` handlers run.
 */
#include "directory/log/fatal_stop.h"

#include <cstdlib>

#include <fmt/format.h>

#include "directory/log/standard_error.h"

namespace directory::log {

void fatal_stop(std::string_view message, std::source_location location) {
  write_standard_error(
      fmt::format("fatal stop at {}:{}:{}: {}\n", location.file_name(), location.line(), location.column(), message));
  std::_Exit(101);
}

}  // namespace directory::log
