// The abort report, for what the programs cannot go on from: the logging facility itself, the
// runtime, standard output.
#pragma once

#include <source_location>
#include <string_view>

namespace directory::log {

// Names the source location and the message on standard error and ends the process at once
// with status 101.
[[noreturn]] void fatal_stop(std::string_view message, std::source_location location = std::source_location::current());

}  // namespace directory::log
