// Runs every benchmark on one slapd of the test bed and prints, last, one line per comparison:
// our time (or memory) over the reference's, min, median and max over the rounds.
//
//   directory_bench [ROUNDS] [NAME...] (at least 5, default 7; only the comparisons whose title
//                                      holds one of the NAMEs, when there are any)
//   directory_bench --large [ROUNDS]  only rollcall, on 500,000 persons: peak memory at scale
//   directory_bench --link [ROUNDS] [NAME...]  only rollcall over ldaps across an emulated long link
//   directory_bench --serve [--large] only starts the directories and keeps them up, for profiling
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/comparison.h"
#include "bench/directories.h"
#include "bench/emulated_link.h"
#include "bench/large_entry.h"
#include "bench/network_namespace.h"
#include "bench/sandbox.h"
#include "testbed/failure.h"

namespace bench {

namespace {

constexpr std::size_t people_count = 100'000;
// Large enough that the document dwarfs what any run holds besides it.
constexpr std::size_t large_people_count = 500'000;
// Stricter than the default of 4.0 in people_comparison: at this size the fixed memory of a run
// hardly counts beside the document.
constexpr double large_memory_target = 2.0;
// With the default shape searches() is 1 + 20,000 + 3 * 1,000 = 23,001, the number
// project_comparison expects of each contender.
constexpr ProjectShape project_shape{};
constexpr const char* ldapsearch_program = "/usr/bin/ldapsearch";
constexpr const char* python_program = "/usr/bin/python3";

// Used inside the checks, which run_comparison calls before timing, so a false condition ends the
// comparison without a measurement.
void require(bool condition, const std::string& what) {
  if (!condition) {
    throw testbed::Failure("check failed: " + what);
  }
}

// The same search over the same URL, LDIF unwrapped and without comments.
Contender ldapsearch(const std::string& url, const std::string& base, const std::string& filter,
                     const std::vector<std::string>& attributes) {
  // Scope "one" returns the children of the base and not the base entry itself, so the "dn: "
  // lines can be compared with the number of persons. EXTERNAL takes the identity from the
  // connection: the client certificate over ldaps, the local user over ldapi.
  Contender contender{"ldapsearch",
                      {ldapsearch_program, "-Q", "-LLL", "-o", "ldif-wrap=no", "-H", url, "-Y", "EXTERNAL", "-b", base,
                       "-s", "one", filter}};
  // ldapsearch takes what follows the filter as the attributes to return, so they have to come
  // last.
  contender.argv.insert(contender.argv.end(), attributes.begin(), attributes.end());
  return contender;
}

std::size_t count_lines_starting(const std::string& text, std::string_view start) {
  // The search below looks for a newline before the text and would miss a match on the very first
  // line. For "dn: a\ncn: a\ndn: b" and "dn: " this gives 1, and the loop adds 1.
  std::size_t count = text.starts_with(start) ? 1 : 0;
  const std::string needle = "\n" + std::string(start);
  for (std::size_t found = text.find(needle); found != std::string::npos; found = text.find(needle, found + 1)) {
    ++count;
  }
  return count;
}

const std::vector<std::string> person_attributes{"displayName", "uid", "mail", "o"};
// The same six attributes that crewlist_reference.c requests, so the servers' work on the project
// search is comparable.
const std::vector<std::string> project_attributes{"cn", "owner", "client", "executor", "leader", "member"};

// The targets against ldapsearch of a listing of the persons.
struct PeopleTargets {
  // Highest acceptable median ratios. An empty one still has its ratio printed, but with no
  // verdict; run_link passes sets of its own to switch targets off.
  std::optional<double> wall = 0.95;
  std::optional<double> cpu = 0.7;
  std::optional<double> server_cpu = 1.05;
};

// BENCH_ROLLCALL_BEFORE names an earlier build's rollcall, measured beside ours: a change to the
// reading must leave the listing no slower than before.
constexpr double before_wall_target = 1.03;
std::optional<Contender> rollcall_before() {
  const char* path = std::getenv("BENCH_ROLLCALL_BEFORE");
  // An unset variable and an empty one both mean that there is no earlier build to measure.
  if (path == nullptr || *path == '\0') {
    return std::nullopt;
  }
  return Contender{"rollcall before", {path}};
}

Comparison people_comparison(const testbed::Scenario& scenario, const std::string& url, const std::string& transport,
                             std::size_t persons = people_count, double memory_target = 4.0,
                             const PeopleTargets& targets = {}) {
  // The reader is an entry below ou=people as well, so 100,000 persons make a listing of 100,001.
  const std::size_t listed = persons + 1;  // and the reader
  // The order is fixed by the check below, which reads ldapsearch at index 1 and the earlier
  // build, if there is one, at index 2.
  std::vector<Reference> references{
      {ldapsearch(url, "ou=people," + scenario.base_dn, "(objectClass=person)", person_attributes), targets.wall,
       targets.cpu, targets.server_cpu}};
  if (auto before = rollcall_before()) {
    // Just the wall time gets a target here; the CPU ratios are printed without one.
    references.push_back({std::move(*before), before_wall_target});
  }
  return {fmt::format("{} persons over {}", persons, transport),
          {"rollcall", {ROLLCALL_PROGRAM}},
          std::move(references),
          memory_target,
          [listed](const std::vector<CheckedRun>& runs) {
            // The lambda holds its own copy of listed, because the Comparison calls it after this
            // function has returned.
            const auto document = nlohmann::json::parse(runs[0].output);
            require(document.is_array() && document.size() == listed, "rollcall lists every person");
            // Compares the uids as std::string does, byte by byte, so the expected order does not
            // depend on a locale.
            require(std::ranges::is_sorted(document, {}, [](const auto& person) { return person["uid"].template get<std::string>(); }),
                    "rollcall sorts by uid");
            require(count_lines_starting(runs[1].output, "dn: ") == listed, "ldapsearch finds every person");
            // The size is tested first, so index 2 is not read when no earlier build takes part.
            require(runs.size() < 3 || runs[2].output == runs[0].output, "rollcall before lists the same");
            for (const CheckedRun& run : runs) {
              require(run.searches == 1, "one search each");
            }
          }};
}

Comparison project_comparison(const std::string& url, const std::string& transport) {
  return {fmt::format("{} projects over {}", project_shape.projects, transport),
          {"crewlist", {CREWLIST_PROGRAM}},
          {{{"libldap floor", {CREWLIST_REFERENCE, url}}, 1.05}, {{"python-ldap", {python_program, CREWLIST_PYTHON_REFERENCE, url}}, 1.0}},
          std::nullopt,
          [](const std::vector<CheckedRun>& runs) {
            // Index 0 is crewlist, 1 the libldap program and 2 the Python one, as listed above.
            const auto document = nlohmann::json::parse(runs[0].output);
            require(document.is_array() && document.size() == project_shape.projects, "crewlist lists every project");
            require(runs[1].output.empty(), "the libldap floor prints nothing");
            // Byte for byte, so key order and spacing have to agree as well as the data.
            require(runs[2].output == runs[0].output, "python-ldap prints the same listing");
            for (const CheckedRun& run : runs) {
              // Equal counts are also what lets ratio_lines print the cost per search; a contender
              // that skipped or repeated lookups would not be doing the same work.
              require(run.searches == project_shape.searches(),
                      fmt::format("{} searches expected, {} seen", project_shape.searches(), run.searches));
            }
          }};
}

Comparison empty_comparison(const Contender& ours, Contender reference, const std::string& transport) {
  // rollcall and crewlist get the same title here, so a NAME from the command line selects both or
  // neither.
  return {fmt::format("empty directory over {}", transport),
          ours,
          {{std::move(reference), 1.0}},
          std::nullopt,
          [](const std::vector<CheckedRun>& runs) {
            // An exact match, including the newline: an empty array must be printed, while
            // ldapsearch with -LLL prints nothing at all when no entry matches.
            require(runs[0].output == "[]\n", "nothing listed");
            require(runs[1].output.empty(), "nothing found");
            require(runs[0].searches == 1 && runs[1].searches == 1, "one search each");
          }};
}

std::unique_ptr<testbed::Directory> start_directories(std::vector<testbed::PreloadedScenario> preloaded) {
  std::cerr << "loading the directories" << std::flush;
  // The time shown covers starting the server as well as loading the data.
  const auto load_start = std::chrono::steady_clock::now();
  testbed::Options options;
  options.preloaded = std::move(preloaded);
  auto directory = testbed::Directory::start(std::move(options));
  const std::chrono::duration<double> load_time = std::chrono::steady_clock::now() - load_start;
  std::cerr << fmt::format(": {:.1f} s\n", load_time.count());
  return directory;
}

std::size_t usable_cpus() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // Counts the CPUs this process may run on, which can be fewer than the machine has. 0 means that
  // the mask could not be read.
  return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? static_cast<std::size_t>(CPU_COUNT(&cpus)) : 0;
}

// Every directory, or only `people` with the large count of persons.
std::unique_ptr<testbed::Directory> start_directory(bool large = false) {
  // Loads the persons alone, so "people" is the one scenario that callers can ask for in this
  // case.
  if (large) {
    return start_directories({people_directory(large_people_count)});
  }
  return start_directories(
      {people_directory(people_count), project_directory(project_shape), empty_directory(), large_entry_directory()});
}
// Keeps the directories up for profiling by hand, until standard input ends.
int serve(bool large) {
  const auto directory = start_directory(large);
  std::cout << fmt::format("ldaps: {}\nldapi: {}\n", directory->ldaps_url(), directory->ldapi_url());
  std::vector<const char*> names{"people"};
  // The large directory has no other scenarios to look up. The one with the single huge person is
  // loaded in the normal case but not listed here.
  if (!large) {
    names.insert(names.end(), {"projects", "empty"});
  }
  for (const char* name : names) {
    const testbed::Scenario& scenario = directory->scenario(name);
    std::cout << fmt::format("{}: base {}\n  TLS_CACERT {}\n  TLS_CERT {}\n  TLS_KEY {}\n", name, scenario.base_dn,
                             scenario.ca_cert.string(), scenario.client_cert.string(), scenario.client_key.string());
  }
  // The mapping names one reader, so the other directories are profiled over ldaps with the
  // certificates printed above.
  directory->map_ldapi_peer_to(directory->scenario("people").reader_dn());
  std::cout << "ldapi binds as the reader of people; serving until standard input ends" << std::endl;
  // The maximum count means no limit, so this blocks until end of input. The directory is then
  // destroyed on return.
  std::cin.ignore(std::numeric_limits<std::streamsize>::max());
  return 0;
}

std::vector<std::string> measure(const Sandbox& sandbox, const Comparison& comparison, std::size_t rounds) {
  // The result keeps a pointer to comparison, which is valid here because the caller's object
  // lives until this call returns.
  const ComparisonResult result = run_comparison(sandbox, comparison, rounds);
  // Details appear as soon as a comparison is done, while the ratio lines go back to the caller,
  // who gathers them for the summary at the end.
  print_details(result);
  return ratio_lines(result);
}

void print_summary(const std::vector<std::string>& summary) {
  std::cout << "\nRatios, ours / reference, over the rounds:\n";
  for (const std::string& line : summary) {
    std::cout << "  " << line << "\n";
  }
}

// rollcall alone on the large directory, over both transports.
int run_large(std::size_t rounds) {
  const auto directory = start_directory(true);
  const testbed::Scenario& people = directory->scenario("people");
  std::cout << fmt::format("slapd with {} persons; {} CPUs usable\n", large_people_count, usable_cpus());
  std::vector<std::string> summary;
  // The element type is std::string and not a pointer, so the comparison with "ldapi" below looks
  // at the text.
  for (const std::string transport : {"ldaps", "ldapi"}) {
    std::string url = directory->ldaps_url();
    if (transport == "ldapi") {
      // Needed before the first ldapi run, since that transport presents no certificate to
      // identify the reader.
      directory->map_ldapi_peer_to(people.reader_dn());
      url = directory->ldapi_url();
    }
    const auto comparison = people_comparison(people, url, transport, large_people_count, large_memory_target);
    const auto lines = measure(Sandbox(people, url), comparison, rounds);
    summary.insert(summary.end(), lines.begin(), lines.end());
  }
  print_summary(summary);
  return 0;
}

// rollcall on `people` over ldaps across the emulated link, slapd alone on the far side of it, at
// each round trip and loss in turn; ldapsearch's targets hold where the round trip is long.
int run_link(std::size_t rounds, const std::vector<std::string>& names) {
  // Declared before the directory so that it is destroyed after it: the server stops while its
  // namespace and link still exist.
  EmulatedLink link;
  std::unique_ptr<testbed::Directory> directory;
  {
    // Processes started in this block inherit the namespace, which puts slapd on the far side. The
    // block ends before anything is run as a client.
    const InNamespace in(link.server_side());
    directory = start_directories({people_directory(people_count)});
  }
  const testbed::Scenario& people = directory->scenario("people");
  std::cout << fmt::format("slapd with {} persons across an emulated link; {} CPUs usable\n", people_count,
                           usable_cpus());
  // In order wall, client CPU and server CPU: the first and last must stay at or below 0.9, the
  // client CPU is not judged.
  const PeopleTargets long_link{0.9, std::nullopt, 0.9};
  const PeopleTargets elsewhere{std::nullopt, std::nullopt, std::nullopt};
  // Each shape is the one-way delay in ms and the loss in percent, giving round trips of 2, 10,
  // 50, 200 and again 10 ms, the last with 1% loss. Targets apply at 10 and 50 ms without loss.
  const std::pair<LinkShape, const PeopleTargets*> shapes[] = {
      {{1, 0}, &elsewhere}, {{5, 0}, &long_link}, {{25, 0}, &long_link}, {{100, 0}, &elsewhere}, {{5, 1}, &elsewhere}};
  std::vector<std::string> summary;
  for (const auto& [shape, targets] : shapes) {
    Comparison comparison = people_comparison(people, directory->ldaps_url(), "ldaps, " + shape.name(), people_count,
                                              4.0, *targets);
    // Holds here because slapd was started in a namespace of the link's own.
    comparison.server_segments_counted = true;
    // Tested before the wire is changed, so a skipped shape costs nothing. The name "50 ms" picks
    // one shape, while "10 ms" matches both with that round trip, with and without loss.
    if (!names.empty() && std::ranges::none_of(names, [&](const std::string& name) {
          return comparison.title.find(name) != std::string::npos;
        })) {
      continue;
    }
    // Must come before the measuring: it replaces the previous wire and returns once the server's
    // port answers through the new one.
    link.join(shape, directory->ldap_port());
    // The client's side is handed to the sandbox because slapd's address is reached over the wire
    // from there.
    const auto lines = measure(Sandbox(people, directory->ldaps_url(), &link.client_side()), comparison, rounds);
    summary.insert(summary.end(), lines.begin(), lines.end());
  }
  print_summary(summary);
  return 0;
}

int run(std::size_t rounds, const std::vector<std::string>& names) {
  const auto directory = start_directory();

  const testbed::Scenario& people = directory->scenario("people");
  const testbed::Scenario& projects = directory->scenario("projects");
  const testbed::Scenario& empty = directory->scenario("empty");
  // The directory with one person of about 100 MB, not the one with large_people_count persons.
  const testbed::Scenario& large = directory->scenario("large");
  std::cout << fmt::format("slapd with {} persons, {} projects ({} persons, {} organizations), and an empty "
                           "directory; {} CPUs usable\n",
                           people_count, project_shape.projects, project_shape.persons, project_shape.organizations,
                           usable_cpus());
  {
    // Measures what starting any program costs, as a yardstick for the short runs. The figure is
    // printed but not subtracted from the results.
    const Sandbox sandbox(empty, directory->ldaps_url());
    std::vector<double> starts;
    for (int run = 0; run < 10; ++run) {
      starts.push_back(sandbox.run({"/bin/true"}, "/dev/null").wall_seconds);
    }
    std::ranges::sort(starts);
    // With ten sorted values index 5 is the upper of the two middle ones; the factor 1000 turns
    // seconds into milliseconds.
    std::cout << fmt::format("starting and reaping a program (/bin/true) takes {:.2f} ms\n", starts[starts.size() / 2] * 1000);
  }

  std::vector<std::string> summary;
  // Runs a comparison if its title contains one of the names, or if no names were given, and
  // appends its lines to the summary.
  const auto measured = [&](const Sandbox& sandbox, const Comparison& comparison, std::size_t comparison_rounds) {
    if (!names.empty() && std::ranges::none_of(names, [&](const std::string& name) {
          return comparison.title.find(name) != std::string::npos;
        })) {
      return;
    }
    const auto lines = measure(sandbox, comparison, comparison_rounds);
    summary.insert(summary.end(), lines.begin(), lines.end());
  };
  for (const std::string transport : {"ldaps", "ldapi"}) {
    // More than a lookup: over ldapi it also switches the server's peer mapping to this
    // directory's reader, and that stays until the next call. Each block below therefore calls it
    // right before measuring its own directory.
    const auto url_of = [&](const testbed::Scenario& scenario) {
      if (transport == "ldaps") {
        return directory->ldaps_url();
      }
      // Over ldapi the server knows this process by its user, not by a certificate.
      directory->map_ldapi_peer_to(scenario.reader_dn());
      return directory->ldapi_url();
    };
    {
      const std::string url = url_of(people);
      measured(Sandbox(people, url), people_comparison(people, url, transport), rounds);
    }
    {
      const std::string url = url_of(projects);
      measured(Sandbox(projects, url), project_comparison(url, transport), rounds);
    }
    {
      const std::string url = url_of(large);
      measured(Sandbox(large, url), large_entry_comparison(large, url, transport), rounds);
    }
    {
      const std::string url = url_of(empty);
      const Sandbox sandbox(empty, url);
      // Short runs vary more, so they get more rounds.
      measured(sandbox,
               empty_comparison({"rollcall", {ROLLCALL_PROGRAM}},
                               ldapsearch(url, "ou=people," + empty.base_dn, "(objectClass=person)", person_attributes),
                               transport),
              4 * rounds);
      // Can share the sandbox and the URL, since the mapping still names the reader of the empty
      // directory.
      measured(sandbox,
               empty_comparison({"crewlist", {CREWLIST_PROGRAM}},
                               ldapsearch(url, "ou=projects," + empty.base_dn, "(objectClass=project)", project_attributes),
                               transport),
              4 * rounds);
    }
  }

  print_summary(summary);
  return 0;
}

}  // namespace

}  // namespace bench

int main(int argc, char** argv) {
  // Leaves out the program name, so arguments[i] is argv[i + 1]; the index arithmetic below
  // depends on that shift.
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const std::string_view mode = arguments.empty() ? std::string_view() : arguments.front();
  // Handled before the rounds are parsed, because what follows --serve is not a number.
  if (mode == "--serve") {
    return bench::serve(arguments.size() > 1 && arguments[1] == "--large");
  }
  const std::size_t rounds_at = mode == "--large" || mode == "--link" ? 1 : 0;  // the argument that gives the rounds
  // For "--link 9 ldaps" rounds_at is 1 and argv[2] gives 9. Text that is no number gives 0 and so
  // ends in the usage message; names can therefore be given only after a number of rounds.
  const std::size_t rounds = rounds_at < arguments.size() ? std::strtoul(argv[1 + rounds_at], nullptr, 10) : 7;
  if (rounds < 5) {
    std::cerr << "usage: directory_bench [ROUNDS] [NAME...]   (at least 5 rounds)\n"
                 "       directory_bench --large [ROUNDS]\n"
                 "       directory_bench --link [ROUNDS] [NAME...]\n"
                 "       directory_bench --serve [--large]\n";
    return 2;
  }
  // The minimum keeps the start within argv when no names were given: with argc = 1 and first = 2
  // the range is empty, which selects all comparisons.
  const auto names_from = [&](int first) {
    return std::vector<std::string>(argv + std::min(argc, first), argv + argc);
  };
  try {
    if (mode == "--large") {
      return bench::run_large(rounds);
    }
    if (mode == "--link") {
      // The names start one place later than in the plain mode because --link takes the first
      // argument.
      return bench::run_link(rounds, names_from(3));
    }
    return bench::run(rounds, names_from(2));
  } catch (const std::exception& failure) {
    // Starts with a newline since the progress text on standard error may have stopped in the
    // middle of a line. Status 1 tells a failed run from wrong usage, which returns 2.
    std::cerr << "\ndirectory_bench: " << failure.what() << "\n";
    return 1;
  }
}
