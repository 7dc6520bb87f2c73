// The Debian package as a user gets it: built by CPack from this build tree, unpacked into a root
// of its own, and the programs in it run against the directory.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "testbed/testbed.h"

namespace {

namespace fs = std::filesystem;
using testbed::RunResult;

// Builds one package per test suite and checks it from several sides: its file tree, its control
// fields, its declared dependencies and the output of its programs. The suite setup leaves the
// unpacked tree and the .deb path in static members, which the test bodies only read, so their
// order does not matter. The helpers run external tools and reduce their text output to strings
// and sets that can be compared whole. The last fixture reuses that setup to compare packaged
// programs with the built ones, while the CMake configure test stands apart and needs no package.
const fs::path kSourceDir = DIRECTORY_SOURCE_DIR;

// Runs a tool to its end and returns its standard output; a failed run fails the current test.
std::string tool_output(const fs::path& tool, std::vector<std::string> arguments) {
  testbed::ProgramSetup setup;
  setup.arguments = std::move(arguments);
  setup.time_limit = std::chrono::seconds(240);
  const RunResult result = testbed::run_program(tool, setup);
  // A nonfatal check, because googletest's ASSERT macros need a function returning void. Callers
  // therefore still get the output of a failed run and carry on with it.
  EXPECT_EQ(result.exit_code, 0) << tool << "\n" << result.describe();
  return result.out;
}

std::string without_final_newline(std::string text) {
  // Takes off one newline at most: "amd64\n" becomes "amd64". Empty text does not end with a
  // newline, so pop_back is never reached on it.
  if (text.ends_with('\n')) {
    text.pop_back();
  }
  return text;
}

// Googletest runs the static setup once for each suite, not for each test. PackagedProgram is a
// suite of its own, so it builds and unpacks the package again.
class Package : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    built_ = std::make_unique<testbed::TempDir>("package");
    tool_output("/usr/bin/cpack", {"--config", CPACK_CONFIG_FILE, "-G", "DEB", "-B", (*built_ / "out").string()});
    for (const auto& entry : fs::directory_iterator(*built_ / "out")) {
      // CPack also keeps its staging tree in this directory, so the extension picks out the
      // package. Iteration order is unspecified, so the result is definite only while a single
      // .deb is made.
      if (entry.path().extension() == ".deb") {
        deb_ = entry.path();
      }
    }
    // Without a package there is nothing to unpack; SetUp then fails each test with a clear
    // message. Option -x extracts only the file tree and neither installs anything nor runs
    // maintainer scripts.
    if (!deb_.empty()) {
      tool_output("/usr/bin/dpkg-deb", {"-x", deb_.string(), root().string()});
    }
  }
  static void TearDownTestSuite() { built_.reset(); }

  // A fatal failure here keeps the test body from running, so the tests can use deb_ without
  // checking it.
  void SetUp() override { ASSERT_FALSE(deb_.empty()) << "cpack made no .deb"; }

  // Dereferences built_, so it may be called only between the suite's setup and teardown.
  static fs::path root() { return *built_ / "root"; }
  static std::string field(const std::string& name) {
    return without_final_newline(tool_output("/usr/bin/dpkg-deb", {"-f", deb_.string(), name}));
  }

  // Static because googletest creates a new fixture object for each test, while the package has to
  // outlast them all.
  static std::unique_ptr<testbed::TempDir> built_;
  static fs::path deb_;
};
std::unique_ptr<testbed::TempDir> Package::built_;
fs::path Package::deb_;

TEST_F(Package, ShipsTheProgramsTheirManPagesAndTheSchemas) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root())) {
    if (!entry.is_directory()) {
      files.insert(fs::relative(entry.path(), root()).string());
    }
  }
  // Comparing whole sets catches an extra file as well as a missing one. Directories were left out
  // above, so an empty one goes unnoticed.
  EXPECT_EQ(files, (std::set<std::string>{"usr/bin/crewlist", "usr/bin/rollcall", "usr/share/directory-tools/crewlist.schema.json",
                                          "usr/share/directory-tools/rollcall.schema.json",
                                          "usr/share/doc/directory-tools/README.md", "usr/share/doc/directory-tools/changelog.gz",
                                          "usr/share/doc/directory-tools/copyright", "usr/share/man/man1/crewlist.1.gz",
                                          "usr/share/man/man1/rollcall.1.gz"}));
  for (const std::string program : {"crewlist", "rollcall"}) {
    const fs::path binary = root() / "usr/bin" / program;
    EXPECT_TRUE(fs::is_regular_file(binary)) << binary;
    EXPECT_NE(fs::status(binary).permissions() & fs::perms::others_exec, fs::perms::none) << binary;
    const fs::path page = root() / "usr/share/man/man1" / (program + ".1.gz");
    // Compares the decompressed text, since compressed bytes depend on the compressor. Option -c
    // writes to standard output and leaves the unpacked tree as it was.
    EXPECT_EQ(tool_output("/bin/gzip", {"-d", "-c", page.string()}), testbed::read_file(kSourceDir / "man" / (program + ".1")))
        << page;
    const std::string schema = program + ".schema.json";
    EXPECT_EQ(testbed::read_file(root() / "usr/share/directory-tools" / schema), testbed::read_file(kSourceDir / "schema" / schema));
  }

  EXPECT_EQ(testbed::read_file(root() / "usr/share/doc/directory-tools/copyright"),
            testbed::read_file(kSourceDir / "cmake/debian/copyright"));

  EXPECT_EQ(field("Package"), "directory-tools");
  EXPECT_EQ(field("Architecture"), without_final_newline(tool_output("/usr/bin/dpkg", {"--print-architecture"})));
  EXPECT_FALSE(field("Maintainer").empty());
  // The newline in the expected text makes the synopsis end exactly there and requires a longer
  // description after it, since field() has already removed the final newline.
  EXPECT_TRUE(field("Description").starts_with("list the persons and projects of an LDAP directory as JSON\n"))
      << field("Description");
  // The tools that the documentation has the admin check the server with.
  EXPECT_EQ(field("Recommends"), "ldap-utils");
}

// Debian's own checker finds nothing to warn about; the hints it gives at "info" level are not
// shown.
TEST_F(Package, PassesLintian) {
  if (!fs::exists("/usr/bin/lintian")) {
    GTEST_SKIP() << "lintian is not installed (scripts/install-deps installs it)";
  }
  testbed::ProgramSetup setup;
  // Ignores lintian's configuration files, so that the result does not depend on the settings of
  // the machine.
  setup.arguments = {"--no-cfg", deb_.string()};
  setup.time_limit = std::chrono::seconds(240);
  const RunResult lintian = testbed::run_program("/usr/bin/lintian", setup);
  EXPECT_EQ(lintian.exit_code, 0) << lintian.describe();
  // By default lintian's exit status reflects errors but not warnings, so the empty output is what
  // rules out warnings.
  EXPECT_EQ(lintian.out, "");
}

TEST_F(Package, HasTheVersionThatItsProgramsPrint) {
  EXPECT_EQ(field("Version"), DIRECTORY_VERSION);
  const std::string changelog =
      tool_output("/bin/gzip", {"-d", "-c", (root() / "usr/share/doc/directory-tools/changelog.gz").string()});
  // A Debian changelog has its newest entry first, so the start of the text gives the current
  // version.
  EXPECT_TRUE(changelog.starts_with("directory-tools (" + field("Version") + ") ")) << changelog;
  for (const std::string program : {"crewlist", "rollcall"}) {
    EXPECT_EQ(tool_output(root() / "usr/bin" / program, {"--version"}), program + " " + field("Version") + "\n");
  }
}

// The package that ships a library file, as dpkg knows it; the path is tried as given and in the
// other half of a merged /usr, since dpkg records whichever the package ships.
std::string package_owning(const fs::path& library) {
  std::vector<std::string> candidates{library.string()};
  const std::string text = library.string();
  // "/usr/lib/libx.so" gives "/lib/libx.so" by dropping four characters, and "/lib/libx.so" gives
  // "/usr/lib/libx.so".
  candidates.push_back(text.starts_with("/usr/") ? text.substr(4) : "/usr" + text);
  for (const std::string& candidate : candidates) {
    testbed::ProgramSetup setup;
    setup.arguments = {"-S", candidate};
    // Not run through tool_output, because a miss on the first candidate is expected and must not
    // fail the test.
    const RunResult found = testbed::run_program("/usr/bin/dpkg-query", setup);
    if (found.exit_code == 0) {
      // For "libssl3:amd64: /usr/lib/..." the first colon ends the name, so the architecture is
      // dropped and "libssl3" remains.
      return found.out.substr(0, found.out.find(':'));
    }
  }
  ADD_FAILURE() << "no package ships " << library;
  return {};
}

// The packages of the shared libraries a program names as NEEDED, with the paths the dynamic
// loader resolves them to.
std::set<std::string> packages_of_linked_libraries(const fs::path& program) {
  // ldd also lists the libraries of libraries, and readelf names only the direct ones but without
  // paths. So ldd fills this lookup table and readelf decides which entries count.
  std::map<std::string, fs::path> resolved;
  std::istringstream ldd(tool_output("/usr/bin/ldd", {program.string()}));
  for (std::string line; std::getline(ldd, line);) {
    const auto arrow = line.find(" => ");
    if (arrow != std::string::npos) {
      const auto name_start = line.find_first_not_of(" \t");
      // In "\tlibssl.so.3 => /lib/libssl.so.3 (0x...)" the arrow is found at 12 and " (" at 32, so
      // the path starts at 16 and is 32 - 12 - 4 = 16 characters long.
      const std::string path = line.substr(arrow + 4, line.find(" (", arrow) - arrow - 4);
      resolved[line.substr(name_start, arrow - name_start)] = path;
    }
  }
  std::set<std::string> packages;
  std::istringstream dynamic(tool_output("/usr/bin/readelf", {"--dynamic", "--wide", program.string()}));
  for (std::string line; std::getline(dynamic, line);) {
    const auto open = line.find("Shared library: [");
    if (line.find("(NEEDED)") == std::string::npos || open == std::string::npos) {
      continue;
    }
    const auto start = open + std::string_view("Shared library: [").size();
    const std::string soname = line.substr(start, line.find(']', start) - start);
    if (!resolved.contains(soname)) {
      ADD_FAILURE() << program << " needs " << soname << ", which ldd does not resolve";
      continue;
    }
    // The set merges libraries that share a package, as libssl.so.3 and libcrypto.so.3 do.
    packages.insert(package_owning(resolved.at(soname)));
  }
  return packages;
}

TEST_F(Package, DependsOnExactlyThePackagesOfTheLinkedLibraries) {
  std::set<std::string> linked;
  for (const char* program : {"crewlist", "rollcall"}) {
    const std::set<std::string> packages = packages_of_linked_libraries(root() / "usr/bin" / program);
    linked.insert(packages.begin(), packages.end());
  }
  // Guards the comparison below: if the parsing found no libraries, two empty sets would count as
  // equal.
  ASSERT_TRUE(linked.contains("libssl3")) << testing::PrintToString(linked);

  // "libc6 (>= 2.34), libssl3 (>= 3.0.0), ...": the names without their versions.
  std::set<std::string> depended;
  std::istringstream depends(field("Depends"));
  for (std::string item; std::getline(depends, item, ',');) {
    const auto start = item.find_first_not_of(' ');
    // " libssl3 (>= 3.0.0)" has start 1 and the next space at 8, which gives the seven characters
    // "libssl3". For an item without a version the search returns npos, and substr stops at the
    // end of the item.
    depended.insert(item.substr(start, item.find_first_of(" (", start) - start));
  }
  EXPECT_EQ(depended, linked) << field("Depends");
}

// The build that the install instructions use needs none of the packages that only the tests
// use: CMake refuses to configure when a package it requires is disabled.
TEST(BuildWithoutTests, RequiresNoTestOnlyPackage) {
  // A fresh directory has no CMake cache, so no package location found by an earlier configure can
  // be reused. Only the configure step runs; nothing is compiled.
  const testbed::TempDir build("build-without-tests");
  tool_output("/usr/bin/cmake", {"-S", kSourceDir.string(), "-B", build.path().string(), "-G", "Ninja", "-DDIRECTORY_TESTS=OFF",
                                 "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON"});
}

// Adds only the parameter interface, because Package already derives from testing::Test and
// TestWithParam would bring in a second such base.
class PackagedProgram : public Package, public testing::WithParamInterface<const char*> {};

TEST_P(PackagedProgram, PrintsWhatTheBuiltProgramPrints) {
  const testbed::Scenario& sample = testbed::Directory::shared().default_scenario();
  const testbed::ProgramSetup setup = testbed::setup_for(sample, sample.ldaps_url());
  // The conversion to std::string makes this compare characters; two const char pointers would
  // compare addresses.
  const fs::path built = std::string(GetParam()) == "crewlist" ? CREWLIST_PROGRAM : ROLLCALL_PROGRAM;

  const RunResult packaged = testbed::run_program(root() / "usr/bin" / GetParam(), setup);
  ASSERT_EQ(packaged.exit_code, 0) << packaged.describe();
  EXPECT_EQ(packaged.err, "");
  EXPECT_EQ(testbed::schema_violations(testbed::schema_path(GetParam()), packaged.out), std::vector<std::string>{});
  // Two programs that both print an empty list would agree without showing anything.
  EXPECT_NE(packaged.out, "[]\n");
  // Uses the same setup for both runs, so the binary is the only intended difference.
  EXPECT_EQ(packaged.out, testbed::run_program(built, setup).out);
}

INSTANTIATE_TEST_SUITE_P(Programs, PackagedProgram, testing::Values("crewlist", "rollcall"));

}  // namespace
