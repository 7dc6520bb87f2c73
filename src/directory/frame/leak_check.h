// The leak check of address-sanitized builds, for paths that end the process without the exit
// handlers that would otherwise run it.
#pragma once

namespace directory {

// In a build with AddressSanitizer: reports every heap block that nothing reaches any more and,
// if there is one, ends the process with the sanitizer's report. Elsewhere it does nothing.
void check_for_leaks();

}  // namespace directory
