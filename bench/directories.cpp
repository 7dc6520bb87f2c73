/*
 * Builds the LDIF text of the benchmark directories purely from counters, so the same sizes give
 * the same bytes. Small helpers format one person, unit or DN from an index, and the public
 * functions append the entries to one string and return it under the scenario's name. Entries and
 * the references to them must spell a DN alike, so a changed pattern has to change in both.
 */
#include "bench/directories.h"

#include <array>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace bench {

namespace {

// Names as a real directory has them, some of them beyond ASCII.
constexpr std::array<std::string_view, 12> first_names{"Alice", "Bjørn",  "Chloé", "Dmitri", "Émile", "Fatima",
                                                       "Günter", "Hana", "Ines",  "Jürgen", "Kwame", "Łucja"};
constexpr std::array<std::string_view, 10> last_names{"Archer", "Brønstad", "Castillo", "Dubois", "Eriksson",
                                                      "Fontaine", "García", "Holmberg", "Iwasaki", "Novák"};

// A permutation of 0..count-1 for any count that 7919, a prime, does not divide: entries come in
// an order that sorting by uid has to change.
std::size_t scrambled(std::size_t index, std::size_t count) { return (index * 7919 + 13) % count; }

// The last name advances once per full turn of the first names: index 0 is Alice Archer, 12 is
// Alice Brønstad. After 12 * 10 = 120 persons the names repeat, so the uid alone tells entries
// apart.
std::string person_name(std::size_t index) {
  return fmt::format("{} {}", first_names[index % first_names.size()],
                     last_names[(index / first_names.size()) % last_names.size()]);
}

// The doubled braces come out of fmt as a literal `{base}`, which keeps the text independent of
// the suffix.
void append_person(std::string& ldif, std::string_view uid, std::size_t index, bool with_contact) {
  const std::string name = person_name(index);
  fmt::format_to(std::back_inserter(ldif),
                 "dn: uid={0},ou=people,{{base}}\n"
                 "objectClass: inetOrgPerson\n"
                 "uid: {0}\n"
                 "cn: {1}\n"
                 "sn: {2}\n"
                 "displayName: {1}\n",
                 uid, name, last_names[(index / first_names.size()) % last_names.size()]);
  if (with_contact) {
    fmt::format_to(std::back_inserter(ldif),
                   "mail: {0}@example.org\n"
                   "mail: {0}.{1}@mail.example.com\n"
                   "o: Organization {2}\n",
                   uid, index, index % 997);
  }
  // The empty line ends the LDIF record; without it the next entry would run into this one.
  ldif += '\n';
}

std::string unit(std::string_view name) {
  return fmt::format("dn: ou={0},{{base}}\nobjectClass: organizationalUnit\nou: {0}\n\n", name);
}

std::string person_uid(std::size_t index) { return fmt::format("p{:05}", index); }
std::string person_dn(std::size_t index) { return fmt::format("uid={},ou=people,{{base}}", person_uid(index)); }
std::string organization_dn(std::size_t index) { return fmt::format("o=org{:04},ou=organizations,{{base}}", index); }

}  // namespace

testbed::PreloadedScenario people_directory(std::size_t persons) {
  std::string ldif;
  ldif.reserve(persons * 260);
  for (std::size_t index = 0; index < persons; ++index) {
    // The uid is scrambled, the name is not: with 100,000 persons, index 0 gets u000013 and index
    // 1 gets u007932.
    append_person(ldif, fmt::format("u{:06}", scrambled(index, persons)), index, true);
  }
  return {"people", std::move(ldif)};
}

// The shape needs at least one organization, twice as many persons as projects and twice as many
// as organizations; otherwise references name persons that do not exist.
testbed::PreloadedScenario project_directory(const ProjectShape& shape) {
  std::string ldif = unit("organizations") + unit("projects");
  ldif.reserve(shape.persons * 200 + shape.projects * 300);
  for (std::size_t index = 0; index < shape.persons; ++index) {
    append_person(ldif, person_uid(index), index, false);
  }
  for (std::size_t index = 0; index < shape.organizations; ++index) {
    // Organization 3 is administered by p00006 and p00007, so no person administers two.
    fmt::format_to(std::back_inserter(ldif),
                   "dn: {0}\n"
                   "objectClass: organization\n"
                   "objectClass: administeredOrganization\n"
                   "o: org{1:04}\n"
                   "systemAdministrator: {2}\n"
                   "systemAdministrator: {3}\n"
                   "\n",
                   organization_dn(index), index, person_dn(2 * index), person_dn(2 * index + 1));
  }
  for (std::size_t index = 0; index < shape.projects; ++index) {
    // With the default shape, project 0 is titled Project 00013, is owned by p00000 and has the
    // members p10000 and p00013.
    fmt::format_to(std::back_inserter(ldif),
                   "dn: cn=prj{0:05},ou=projects,{{base}}\n"
                   "objectClass: project\n"
                   "cn: Project {1:05}\n"
                   "owner: {2}\n"
                   "client: {3}\n"
                   "member: {4}\n"
                   "member: {5}\n"
                   "\n",
                   index, scrambled(index, shape.projects), person_dn(index), organization_dn(index % shape.organizations),
                   person_dn(shape.projects + index), person_dn(scrambled(index, shape.persons)));
  }
  return {"projects", std::move(ldif)};
}

// The units exist without children so that a search below them succeeds with no entries instead of
// failing for a missing base. The first literal does not pass through fmt, hence its single
// braces.
testbed::PreloadedScenario empty_directory() {
  return {"empty",
          "dn: {base}\nobjectClass: dcObject\nobjectClass: organization\ndc: empty\no: empty\n\n" + unit("people") +
              unit("projects"),
          {.layout = testbed::Layout::Bare}};
}

}  // namespace bench
