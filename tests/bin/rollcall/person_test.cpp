#include "rollcall/person.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace rollcall {
namespace {

std::string object_of(const Person& person) {
  return R"({"dn":")" + person.dn + R"(","display_name":")" + person.display_name + R"(","uid":")" + person.uid +
         R"(","emails":[],"organizations":[]})";
}

std::string document_of(const std::vector<Person>& persons) {
  std::string document = "[";
  for (const Person& person : persons) {
    document += (document.size() > 1 ? "," : "") + object_of(person);
  }
  return document + "]";
}

TEST(PersonListing, SortsByUidBytes) {
  const Person upper{"uid=Zed,o=top", "Zed", "Zed", {}, {}};
  const Person prefix{"uid=am,o=top", "Am", "am", {}, {}};
  const Person amy{"uid=amy,o=top", "Amy", "amy", {}, {}};
  const Person accented{"uid=\xc3\xa9mile,o=top", "\xc3\x89mile", "\xc3\xa9mile", {}, {}};
  PersonListing listing;
  for (const Person& person : {accented, amy, upper, prefix}) {
    listing.add(person);
  }
  EXPECT_EQ(listing.sorted_document(), document_of({upper, prefix, amy, accented}));
  EXPECT_EQ(PersonListing().sorted_document(), "[]");
}

// Long enough that the sort leaves the insertion sort it uses for short ranges, which keeps equal
// elements in order by itself.
TEST(PersonListing, PersonsWithEqualUidsKeepTheOrderInWhichTheyWereAddedInALongTable) {
  constexpr std::size_t long_table = 300;
  const std::vector<std::string> uids{"carol", "amy", "bob"};
  std::vector<Person> persons;
  PersonListing listing;
  for (std::size_t index = 0; index < long_table; ++index) {
    const std::string& uid = uids[(index * 7 + index / 11) % uids.size()];
    persons.push_back({"cn=" + std::to_string(index) + ",ou=people,o=top", uid, uid, {}, {}});
    listing.add(persons.back());
  }
  std::vector<Person> expected;
  for (const std::string uid : {"amy", "bob", "carol"}) {
    for (const Person& person : persons) {
      if (person.uid == uid) {
        expected.push_back(person);
      }
    }
  }
  EXPECT_EQ(listing.sorted_document(), document_of(expected));
}

}  // namespace
}  // namespace rollcall
