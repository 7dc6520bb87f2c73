// One of our programs and the references it is measured against, run in rotation (ours, each
// reference, ours, ...) so that drifts of the machine hit all of them alike.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/sandbox.h"

namespace bench {

struct Contender {
  std::string name;
  std::vector<std::string> argv;
};

struct Reference {
  Contender contender;
  std::optional<double> wall_target;  // the highest acceptable ratio of our wall time to its
  std::optional<double> cpu_target{};  // the same for client CPU time, user and system
  std::optional<double> server_cpu_target{};  // the same for slapd's CPU time meanwhile
};

// What one untimed run of a contender printed and how many searches the server saw meanwhile.
struct CheckedRun {
  std::string output;
  std::size_t searches = 0;
};

struct Comparison {
  std::string title;
  Contender ours;
  std::vector<Reference> references;
  // The highest acceptable ratio of our peak resident memory to the size of what we printed.
  std::optional<double> memory_target{};
  // Given the checked runs, ours first, then the references in order; throws when one is wrong.
  std::function<void(const std::vector<CheckedRun>&)> check;
  // slapd is alone in its network namespace, so that namespace's TCP counters are its own.
  bool server_segments_counted = false;
};

struct ContenderRuns {
  std::string name;
  std::size_t output_bytes = 0;  // of the checked run
  std::size_t searches = 0;      // that the server saw in the checked run
  std::vector<Measurement> runs;
};

struct ComparisonResult {
  const Comparison* comparison;
  std::vector<ContenderRuns> contenders;  // ours first
};

// One checked run of each contender, then `rounds` timed rounds with output to /dev/null.
ComparisonResult run_comparison(const Sandbox& sandbox, const Comparison& comparison, std::size_t rounds);

// The medians of each contender: wall, CPU, the server's CPU (also per search), peak memory and
// output size.
void print_details(const ComparisonResult& result);

// Per reference, one line each for wall time, client CPU and server CPU: our ratio with its min,
// median and max over the rounds, and the target where there is one. Where both made the same
// searches, more than one, two lines more: the wall time and client CPU each search costs us
// beyond the reference.
std::vector<std::string> ratio_lines(const ComparisonResult& result);

}  // namespace bench
