/*
 * Finds a process's TCP counters in /proc by pairing each counter name with the value at the same
 * position.
 */
#include "bench/tcp_counters.h"

#include <fstream>
#include <sstream>
#include <string>

#include "testbed/failure.h"

namespace bench {

TcpCounters tcp_counters(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/net/snmp");
  // Two lines per protocol: the names of its counters, then their values.
  std::string names;
  std::string values;
  // Reading lines in pairs means the first one starting with "Tcp:" holds the names, not the
  // values.
  while (std::getline(in, names) && std::getline(in, values)) {
    if (!names.starts_with("Tcp:")) {
      continue;
    }
    std::istringstream name_fields(names);
    std::istringstream value_fields(values);
    TcpCounters counters;
    std::string name;
    std::string value;
    // Both lines advance together: "Tcp: InSegs OutSegs" over "Tcp: 9 7" gives 7 sent segments. A
    // name that is absent leaves its counter at 0.
    while (name_fields >> name && value_fields >> value) {
      if (name == "OutSegs") {
        counters.sent_segments = std::stoll(value);
      } else if (name == "RetransSegs") {
        counters.retransmitted = std::stoll(value);
      }
    }
    return counters;
  }
  throw testbed::Failure("no TCP counters for process " + std::to_string(pid));
}

}  // namespace bench
