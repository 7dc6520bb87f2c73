/*
 * Covers the ordering of persons and projects, the choice of a project's display name and the JSON
 * document written from the list. Small tables show the order by bytes and the handling of
 * duplicates; two tables of 300 elements check that equal keys keep their order, against an
 * expectation built without sorting. The labels used there, `dn` and `object`, differ for each
 * element, so that a swap of two equal keys is noticed.
 */
#include "crewlist/project.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testbed/joined_pieces.h"

namespace crewlist {
namespace {

Person person(std::string dn, std::string display_name, std::string uid) {
  return Person{std::move(dn), std::move(display_name), std::move(uid)};
}

TEST(SortAndDeduplicate, SortsByUidBytesStablyAndDropsOnlyAdjacentDuplicates) {
  // These three share a uid and differ in one other field, the dn or the display name. None of
  // them is a duplicate of another, since persons count as equal only when the other fields match
  // too.
  const auto amy = person("uid=amy,ou=people,o=top", "Amy", "amy");
  const auto amy_elsewhere = person("uid=amy,ou=people,o=other", "Amy", "amy");
  const auto amy_renamed = person("uid=amy,ou=people,o=top", "Amy Ash", "amy");
  const auto bob = person("uid=bob,ou=people,o=top", "Bob", "bob");
  const auto upper = person("uid=Zed,ou=people,o=top", "Zed", "Zed");
  const auto prefix = person("uid=am,ou=people,o=top", "Am", "am");
  // The uid starts with byte C3, which sorts after the ASCII letters only when bytes are compared
  // as unsigned; as a signed char it would be negative and come first.
  const auto accented = person("uid=\xc3\xa9mile,ou=people,o=top", "\xc3\x89mile", "\xc3\xa9mile");
  struct Case {
    const char* name;
    std::vector<Person> persons;
    std::vector<Person> expected;
  };
  // Only neighbours are compared after the sort. In the last case the uids become amy, amy, amy,
  // bob, bob and collapse to two persons, while a renamed amy between two equal ones keeps both of
  // them.
  const std::vector<Case> cases{
      {"empty", {}, {}},
      {"byte order: upper case, prefix, then longer, non-ASCII last",
       {accented, bob, amy, upper, prefix},
       {upper, prefix, amy, bob, accented}},
      {"owner and member are one person", {amy, bob, amy}, {amy, bob}},
      {"same uid, other dn: both kept in resolution order", {amy_elsewhere, amy}, {amy_elsewhere, amy}},
      {"equal persons apart after the sort both stay", {amy, amy_renamed, amy}, {amy, amy_renamed, amy}},
      {"runs collapse to one", {bob, amy, amy, bob, amy}, {amy, bob}},
  };
  for (const auto& test : cases) {
    auto persons = test.persons;
    sort_and_deduplicate(persons);
    EXPECT_EQ(persons, test.expected) << test.name;
  }
}

TEST(SortProjects, UnnamedFirstThenByNameBytesKeepingSearchOrder) {
  std::vector<Project> projects;
  for (const char* name : {"b", "unnamed 1", "a", "ab", "B", "unnamed 2", "a"}) {
    Project project;
    if (std::string(name).starts_with("unnamed")) {
      project.object = name;  // tells the unnamed apart
    } else {
      project.display_name = name;
      // A named project is labelled with its position in the input, unnamed ones included: the
      // first "a" gets 2 and the second 6, which shows below that they were not swapped.
      project.object = std::to_string(projects.size());
    }
    projects.push_back(std::move(project));
  }
  sort_projects(projects);

  std::vector<std::string> order;
  for (const auto& project : projects) {
    order.push_back(project.display_name.value_or("-") + "/" + project.object);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"-/unnamed 1", "-/unnamed 2", "B/4", "a/2", "a/6", "ab/3", "b/0"}));
}

// Long enough that the sort leaves the insertion sort it uses for short ranges, which keeps equal
// elements in order by itself.
constexpr std::size_t long_table = 300;

// The label of each of `items`, in order.
template <typename Item, typename LabelOf>
std::vector<std::string> labels_of(const std::vector<Item>& items, LabelOf label_of) {
  std::vector<std::string> labels;
  for (const Item& item : items) {
    labels.push_back(label_of(item));
  }
  return labels;
}

// The labels of `items` after a stable sort by key, the keys ranked as in `ranked`: the items of
// each key in the order they came.
template <typename Item, typename Key, typename KeyOf, typename LabelOf>
std::vector<std::string> stably_sorted_labels(const std::vector<Item>& items, const std::vector<Key>& ranked,
                                              KeyOf key_of, LabelOf label_of) {
  std::vector<std::string> labels;
  // Collects the items key by key, so no sort is involved that could share a mistake with the
  // tested one. An item whose key is not in `ranked` would be left out, and a key listed twice
  // would repeat its items.
  for (const Key& key : ranked) {
    for (const Item& item : items) {
      if (key_of(item) == key) {
        labels.push_back(label_of(item));
      }
    }
  }
  return labels;
}

TEST(SortAndDeduplicate, PersonsWithEqualUidsKeepTheirOrderInALongTable) {
  const std::vector<std::string> uids{"carol", "amy", "bob"};
  std::vector<Person> persons;
  for (std::size_t index = 0; index < long_table; ++index) {
    // The second term shifts the cycle of three after every 11 elements, so the pattern is not
    // strictly periodic: index 9 gives carol, 10 amy, and 11 carol again instead of bob. The dn
    // holds the index, so no two persons are equal and all 300 survive the deduplication.
    const std::string& uid = uids[(index * 7 + index / 11) % uids.size()];
    persons.push_back(person("cn=" + std::to_string(index) + ",ou=people,o=top", uid, uid));
  }
  const auto uid_of = [](const Person& listed) { return listed.uid; };
  const auto dn_of = [](const Person& listed) { return listed.dn; };
  const std::vector<std::string> expected =
      stably_sorted_labels(persons, std::vector<std::string>{"amy", "bob", "carol"}, uid_of, dn_of);
  sort_and_deduplicate(persons);
  EXPECT_EQ(labels_of(persons, dn_of), expected);
}

TEST(SortProjects, EqualAndMissingNamesKeepTheSearchOrderInALongTable) {
  const std::vector<std::optional<std::string>> names{"b", std::nullopt, "a", "b", std::nullopt};
  std::vector<Project> projects;
  for (std::size_t index = 0; index < long_table; ++index) {
    const std::string position = std::to_string(index);
    // Mixes names and gaps in the same way: indexes 0 and 1 both give "b", 2 gives no name, and 7
    // gives "a".
    projects.push_back(Project{names[(index * 3 + index / 7) % names.size()], position});
  }
  const auto name_of = [](const Project& project) { return project.display_name; };
  const auto object_of = [](const Project& project) { return project.object; };
  // The missing name is ranked first, as sort_projects puts unnamed projects before named ones.
  const std::vector<std::string> expected = stably_sorted_labels(
      projects, std::vector<std::optional<std::string>>{std::nullopt, "a", "b"}, name_of, object_of);
  sort_projects(projects);
  EXPECT_EQ(labels_of(projects, object_of), expected);
}

TEST(DisplayName, OnlyASingleCnNamesTheProject) {
  EXPECT_EQ(display_name_of({}), std::nullopt);
  EXPECT_EQ(display_name_of({"Apollo"}), std::optional<std::string>("Apollo"));
  // With two values neither is preferred: the project stays unnamed.
  EXPECT_EQ(display_name_of({"Apollo", "Artemis"}), std::nullopt);
}

TEST(ProjectDocument, KeysInFieldOrderAndNullForAMissingName) {
  std::vector<Project> projects;
  projects.push_back(listed_project(std::nullopt, {}));
  projects.push_back(listed_project("Apollo \"1\"\t\\\x01",
                                    {person("uid=amy,ou=people,dc=example,dc=org", "Amy Ash", "amy"),
                                     person("uid=bo,ou=people,dc=example,dc=org", "Bo", "bo")}));
  EXPECT_EQ(projects[1].display_name, "Apollo \"1\"\t\\\x01");
  EXPECT_EQ(testbed::joined_pieces(project_document(projects)),
            R"([{"display_name":null,"persons":[]},{"display_name":"Apollo \"1\"\t\\\u0001","persons":[)"
            R"({"dn":"uid=amy,ou=people,dc=example,dc=org","display_name":"Amy Ash","uid":"amy"},)"
            R"({"dn":"uid=bo,ou=people,dc=example,dc=org","display_name":"Bo","uid":"bo"}]}])");
  EXPECT_EQ(testbed::joined_pieces(project_document({})), "[]");
}

}  // namespace
}  // namespace crewlist
