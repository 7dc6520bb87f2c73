/*
 * Runs one program and its references in a sandbox and turns the measurements into text.
 * run_comparison first runs each contender once with its output kept and hands those runs to the
 * comparison's check; the timed rounds follow, and print_details and ratio_lines read their
 * result. Ours sits at index 0 and reference i at index i + 1, in the checked runs as in the
 * result. Ratios pair the runs of one round, so a printed median is the median of ratios, not a
 * ratio of medians. The result points to the Comparison it came from, which has to outlive it.
 */
#include "bench/comparison.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "testbed/files.h"

namespace bench {

namespace {

struct Spread {
  double min;
  double median;
  double max;
};

// Takes its own copy because it sorts. There must be at least one value: the first, last and
// middle elements are read without a test for an empty vector.
Spread spread_of(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t middle = values.size() / 2;
  // An even count has no middle element, so the two around the middle are averaged: 1, 2, 3, 4
  // gives middle = 2 and (2 + 3) / 2 = 2.5.
  const double median = values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
  return {values.front(), median, values.back()};
}

template <class Value>
Spread spread_of(const std::vector<Measurement>& runs, Value value) {
  // The runs are reduced to one quantity before sorting, so the median wall time and the median
  // CPU time of a contender may come from different rounds.
  std::vector<double> values;
  std::ranges::transform(runs, std::back_inserter(values), value);
  return spread_of(std::move(values));
}

// slapd writes the SRCH line of a search before it answers, so every search of a finished run is
// in the log.
std::size_t searches_since(const std::filesystem::path& log, std::uintmax_t offset) {
  std::ifstream in(log, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  // The log may only have grown since offset was taken, as the subtraction is unsigned. Reading
  // just the tail keeps the searches of earlier runs out of the count.
  std::string text(std::filesystem::file_size(log) - offset, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  std::size_t count = 0;
  for (std::size_t found = text.find(" SRCH base="); found != std::string::npos; found = text.find(" SRCH base=", found + 1)) {
    ++count;
  }
  return count;
}

CheckedRun checked_run(const Sandbox& sandbox, const Contender& contender) {
  // The size is taken before the program starts, so what the log gains afterwards counts as this
  // contender's. Nothing else may search the server meanwhile.
  const std::uintmax_t log_size = std::filesystem::file_size(sandbox.server_log());
  const std::filesystem::path output = sandbox.file("output");
  sandbox.run(contender.argv, output);
  return {testbed::read_file(output), searches_since(sandbox.server_log(), log_size)};
}

std::string ratio_line(std::string_view label, const Spread& ratio, std::optional<double> target) {
  // The unrounded median is compared, and equality counts as met. A median of 1.054 against a
  // target of 1.05 is printed as 1.05 and still missed.
  const std::string verdict = target ? fmt::format("target {:.2f}: {}", *target, ratio.median <= *target ? "met" : "MISSED")
                                     : std::string("no target");
  return fmt::format("{:<62} min {:5.2f}  median {:5.2f}  max {:5.2f}   {}", label, ratio.min, ratio.median, ratio.max,
                     verdict);
}

// Divides run by run, so theirs needs at least as many runs as ours. A zero on their side gives
// infinity or NaN, not an error.
std::vector<double> ratios(const std::vector<Measurement>& ours, const std::vector<Measurement>& theirs,
                           double (*value)(const Measurement&)) {
  std::vector<double> result;
  for (std::size_t round = 0; round < ours.size(); ++round) {
    result.push_back(value(ours[round]) / value(theirs[round]));
  }
  return result;
}

// What each search costs us beyond the reference, round by round, in microseconds.
std::vector<double> overheads_per_search(const std::vector<Measurement>& ours, const std::vector<Measurement>& theirs,
                                         double (*value)(const Measurement&), std::size_t searches) {
  std::vector<double> result;
  for (std::size_t round = 0; round < ours.size(); ++round) {
    // The factor 1e6 turns seconds into microseconds: 2.5 s against 2.0 s over 5,000 searches is
    // 100 us per search. The result is negative where ours was faster. searches must not be zero;
    // ratio_lines calls this with more than one.
    result.push_back((value(ours[round]) - value(theirs[round])) * 1e6 / static_cast<double>(searches));
  }
  return result;
}

std::string overhead_line(std::string_view label, const Spread& overhead) {
  return fmt::format("{:<62} min {:5.1f}  median {:5.1f}  max {:5.1f}   us per search", label, overhead.min,
                     overhead.median, overhead.max);
}

// Compared with the reference's median. At 0.1 s, one tick of 10 ms already moves the ratio by
// about a tenth.
constexpr double shortest_server_cpu = 0.1;  // seconds

// Named functions share one type, which ratios and overheads_per_search take as a pointer and
// which the list of pairs in ratio_lines needs; two lambdas there would differ in type.
double wall_of(const Measurement& run) { return run.wall_seconds; }
double cpu_of(const Measurement& run) { return run.cpu_seconds(); }
double server_cpu_of(const Measurement& run) { return run.server_cpu_seconds; }

}  // namespace

// Needs at least one round if the result is to be printed, since the spreads cannot be taken of no
// runs.
ComparisonResult run_comparison(const Sandbox& sandbox, const Comparison& comparison, std::size_t rounds) {
  std::vector<const Contender*> contenders{&comparison.ours};
  for (const Reference& reference : comparison.references) {
    contenders.push_back(&reference.contender);
  }
  std::cerr << comparison.ours.name << ", " << comparison.title << ": checking" << std::flush;
  std::vector<CheckedRun> checked;
  ComparisonResult result{&comparison, {}};
  for (const Contender* contender : contenders) {
    checked.push_back(checked_run(sandbox, *contender));
    result.contenders.push_back({contender->name, checked.back().output.size(), checked.back().searches, {}});
  }
  // A throw from the check leaves here, before any time is spent on timing programs whose output
  // is wrong.
  comparison.check(checked);
  // Frees the kept outputs, which can be large, before the timed rounds begin.
  checked.clear();

  std::cerr << ", timing";
  for (std::size_t round = 0; round < rounds; ++round) {
    for (std::size_t index = 0; index < contenders.size(); ++index) {
      // Going through the contenders inside the round keeps the runs that ratios later divides
      // close together in time.
      result.contenders[index].runs.push_back(sandbox.run(contenders[index]->argv, "/dev/null"));
    }
    std::cerr << "." << std::flush;
  }
  std::cerr << "\n";
  return result;
}

void print_details(const ComparisonResult& result) {
  std::cout << fmt::format("\n{} against {} reference(s): {}, {} rounds (medians; wall min-max)\n",
                           result.contenders.front().name, result.contenders.size() - 1, result.comparison->title,
                           result.contenders.front().runs.size());
  for (const ContenderRuns& contender : result.contenders) {
    const Spread wall = spread_of(contender.runs, wall_of);
    // Divided below by the searches of the checked run, since timed runs are not counted: 0.5 s
    // over 100 searches is 5.0 ms. A contender without searches is divided by 1.
    const double server_cpu = spread_of(contender.runs, server_cpu_of).median;
    std::cout << fmt::format(
        "  {:<14} wall {:7.3f} s ({:.3f}-{:.3f})  cpu {:6.3f} s  user {:6.3f} s  sys {:6.3f} s  server {:6.3f} s ({:.1f} "
        "ms per search)  peak {:7.1f} MiB  printed {:8.2f} MiB\n",
        contender.name, wall.median, wall.min, wall.max, spread_of(contender.runs, cpu_of).median,
        spread_of(contender.runs, [](const Measurement& run) { return run.user_seconds; }).median,
        spread_of(contender.runs, [](const Measurement& run) { return run.system_seconds; }).median, server_cpu,
        server_cpu * 1000 / static_cast<double>(std::max<std::size_t>(contender.searches, 1)),
        spread_of(contender.runs, [](const Measurement& run) { return run.peak_resident_mib; }).median,
        static_cast<double>(contender.output_bytes) / (1024 * 1024));
    if (result.comparison->server_segments_counted) {
      const Spread segments = spread_of(contender.runs, [](const Measurement& run) { return run.server_segments; });
      std::cout << fmt::format("  {:<14} slapd sent {:.0f} segments ({:.0f}-{:.0f}), retransmitted {:.0f} (max {:.0f})\n", "",
                               segments.median, segments.min, segments.max,
                               spread_of(contender.runs, [](const Measurement& run) { return run.server_retransmits; }).median,
                               spread_of(contender.runs, [](const Measurement& run) { return run.server_retransmits; }).max);
    }
  }
}

std::vector<std::string> ratio_lines(const ComparisonResult& result) {
  const Comparison& comparison = *result.comparison;
  const ContenderRuns& ours = result.contenders.front();
  std::vector<std::string> lines;
  for (std::size_t index = 0; index < comparison.references.size(); ++index) {
    const Reference& reference = comparison.references[index];
    // Skips ours at index 0, so that reference and measurements belong together.
    const ContenderRuns& theirs = result.contenders[index + 1];
    const std::string label = fmt::format("{} / {}, {}", ours.name, theirs.name, comparison.title);
    lines.push_back(ratio_line(label + ": wall", spread_of(ratios(ours.runs, theirs.runs, wall_of)), reference.wall_target));
    lines.push_back(
        ratio_line(label + ": client CPU", spread_of(ratios(ours.runs, theirs.runs, cpu_of)), reference.cpu_target));
    // The kernel counts CPU time in ticks of 10 ms: a server busy for only a few has no ratio.
    if (spread_of(theirs.runs, server_cpu_of).median >= shortest_server_cpu) {
      lines.push_back(ratio_line(label + ": server CPU", spread_of(ratios(ours.runs, theirs.runs, server_cpu_of)),
                                 reference.server_cpu_target));
    }
    // Where both make many searches, the difference per search is the cost of ours per request.
    if (ours.searches > 1 && ours.searches == theirs.searches) {
      for (const auto& [what, value] : {std::pair{"wall", &wall_of}, std::pair{"client CPU", &cpu_of}}) {
        lines.push_back(overhead_line(fmt::format("{} - {}, {}: {}", ours.name, theirs.name, comparison.title, what),
                                      spread_of(overheads_per_search(ours.runs, theirs.runs, value, ours.searches))));
      }
    }
  }
  // This ratio needs no reference: it divides our peak in each timed round by the output size of
  // the checked run, so something must have been printed. A peak of 200 MiB for 50 MiB of output
  // gives 4.00.
  if (comparison.memory_target) {
    const double printed_mib = static_cast<double>(ours.output_bytes) / (1024 * 1024);
    lines.push_back(ratio_line(
        fmt::format("{} peak memory / its JSON ({:.1f} MiB), {}", ours.name, printed_mib, comparison.title),
        spread_of(ours.runs, [&](const Measurement& run) { return run.peak_resident_mib / printed_mib; }),
        *comparison.memory_target));
  }
  return lines;
}

}  // namespace bench
