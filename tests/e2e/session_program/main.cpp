// Run by the session tests in the sealed setting of the program runner: opens the session from
// the configuration files it finds there and prints the outcome on one line.
#include <cstdio>
#include <string>

#include "directory/log/log.h"
#include "session_use.h"

int main() {
  if (!directory::log::install()) {
    std::fputs("the logging facility could not be installed\n", stderr);
    return 1;
  }
  using namespace directory::session_use;
  const std::string line = "outcome: " + text_of(run(open_and_use())) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
