// The schemas are strict: they accept the documents the programs write and refuse every document
// that differs from them in a key, a type or a null; the validator refuses what is not strict JSON.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "testbed/testbed.h"

namespace {

struct Case {
  const char* name;
  const char* program;
  std::string document;
  std::vector<std::string> complaints;
};

// Test names show the case's name, not the whole document.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SchemaCase : public testing::TestWithParam<Case> {};

TEST_P(SchemaCase, GivesExactlyTheseComplaints) {
  const Case& c = GetParam();
  EXPECT_EQ(testbed::schema_violations(testbed::schema_path(c.program), c.document), c.complaints) << c.document;
}

const std::string person = R"({"dn":"uid=amy,ou=people,dc=example,dc=org","display_name":"Amy Ash","uid":"amy")";

INSTANTIATE_TEST_SUITE_P(
    Rollcall, SchemaCase,
    testing::Values(
        Case{"empty", "rollcall", "[]", {}},
        Case{"person", "rollcall", "[" + person + R"(,"emails":["amy@example.org"],"organizations":["Example"]}])" "\n", {}},
        Case{"null_display_name", "rollcall",
             R"([{"dn":"d","display_name":"n","uid":"u","emails":[],"organizations":[]},)"
             R"({"dn":"d","display_name":null,"uid":"u","emails":[],"organizations":[]}])",
             {"$[1].display_name: None is not of type 'string'"}},
        Case{"missing_key_and_number_in_list", "rollcall", R"([{"dn":"d","display_name":"n","uid":"u","emails":["a",1]}])",
             {"$[0].emails[1]: 1 is not of type 'string'", "$[0]: 'organizations' is a required property"}},
        Case{"null_list_and_extra_key", "rollcall",
             R"([{"dn":"d","display_name":"n","uid":"u","emails":[],"organizations":null,"o":[]}])",
             {"$[0].organizations: None is not of type 'array'",
              "$[0]: Additional properties are not allowed ('o' was unexpected)"}},
        Case{"object_at_the_top", "rollcall", R"({"persons":[]})", {"$: {'persons': []} is not of type 'array'"}}));

INSTANTIATE_TEST_SUITE_P(
    Crewlist, SchemaCase,
    testing::Values(
        Case{"empty", "crewlist", "[]", {}},
        Case{"unnamed_and_named", "crewlist",
             R"([{"display_name":null,"persons":[]},{"display_name":"Apollo","persons":[)" + person + "}]}]\n", {}},
        Case{"wrong_types_and_extra_key", "crewlist",
             R"([{"display_name":1,"persons":[{"dn":"d","display_name":null,"uid":"u","x":1}]}])",
             {"$[0].display_name: 1 is not of type 'string', 'null'",
              "$[0].persons[0].display_name: None is not of type 'string'",
              "$[0].persons[0]: Additional properties are not allowed ('x' was unexpected)"}},
        Case{"missing_keys_and_null_list", "crewlist",
             R"([{"persons":[{"dn":"d","display_name":"n"}]},{"display_name":"p","persons":null}])",
             {"$[0].persons[0]: 'uid' is a required property", "$[0]: 'display_name' is a required property",
              "$[1].persons: None is not of type 'array'"}}));

// What Python's own parser lets through but JSON does not have: its special numbers, a key twice,
// a second document, bytes that are not UTF-8.
INSTANTIATE_TEST_SUITE_P(
    NotJson, SchemaCase,
    testing::Values(
        Case{"nan", "crewlist", R"([{"display_name":NaN,"persons":[]}])", {"not a JSON document: NaN is not JSON"}},
        Case{"duplicate_key", "crewlist", R"([{"display_name":"a","display_name":"b","persons":[]}])",
             {"not a JSON document: duplicate key \"display_name\""}},
        Case{"two_documents", "rollcall", "[]\n[]\n", {"not a JSON document: Extra data: line 2 column 1 (char 3)"}},
        Case{"not_utf8", "rollcall", "[\"\xff\"]",
             {"not a JSON document: 'utf-8' codec can't decode byte 0xff in position 2: invalid start byte"}}));

}  // namespace
