// The schemas are strict: they accept the documents the programs write and refuse every document
// that differs from them in a key, a type or a null; the validator refuses what is not strict JSON.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "testbed/testbed.h"

namespace {

using Complaints = std::vector<std::string>;

struct Case {
  const char* program;
  const char* document;
  Complaints complaints;
};

constexpr const char* kPerson = R"({"dn":"uid=amy,ou=people,dc=example,dc=org","display_name":"Amy Ash","uid":"amy")";

void PrintTo(const Case& c, std::ostream* os) { *os << c.program << " " << c.document; }

class SchemaCase : public testing::TestWithParam<Case> {};

TEST_P(SchemaCase, GivesExactlyTheseComplaints) {
  const Case& c = GetParam();
  EXPECT_EQ(testbed::schema_violations(testbed::schema_path(c.program), c.document), c.complaints) << c.document;
}

const std::string rollcall_person = std::string(kPerson) + R"(,"emails":["amy@example.org"],"organizations":["Example"]})";
const std::string rollcall_documents[] = {
    "[" + rollcall_person + "]\n",
    R"([{"dn":"d","display_name":"n","uid":"u","emails":[],"organizations":[]},)"
    R"({"dn":"d","display_name":null,"uid":"u","emails":[],"organizations":[]}])",
    R"([{"dn":"d","display_name":"n","uid":"u","emails":["a",1]}])",
    R"([{"dn":"d","display_name":"n","uid":"u","emails":[],"organizations":null,"o":[]}])",
    R"({"persons":[]})",
};
const std::string crewlist_documents[] = {
    "[{\"display_name\":null,\"persons\":[]},{\"display_name\":\"Apollo\",\"persons\":[" + std::string(kPerson) + "}]}]\n",
    R"([{"display_name":1,"persons":[{"dn":"d","display_name":null,"uid":"u","x":1}]}])",
    R"([{"persons":[{"dn":"d","display_name":"n"}]},{"display_name":"p","persons":null}])",
};

INSTANTIATE_TEST_SUITE_P(
    Rollcall, SchemaCase,
    testing::Values(Case{"rollcall", "[]", {}}, Case{"rollcall", rollcall_documents[0].c_str(), {}},
                    Case{"rollcall", rollcall_documents[1].c_str(), {"$[1].display_name: None is not of type 'string'"}},
                    Case{"rollcall", rollcall_documents[2].c_str(),
                         {"$[0].emails[1]: 1 is not of type 'string'", "$[0]: 'organizations' is a required property"}},
                    Case{"rollcall", rollcall_documents[3].c_str(),
                         {"$[0].organizations: None is not of type 'array'",
                          "$[0]: Additional properties are not allowed ('o' was unexpected)"}},
                    Case{"rollcall", rollcall_documents[4].c_str(), {"$: {'persons': []} is not of type 'array'"}}));

INSTANTIATE_TEST_SUITE_P(
    Crewlist, SchemaCase,
    testing::Values(Case{"crewlist", "[]", {}}, Case{"crewlist", crewlist_documents[0].c_str(), {}},
                    Case{"crewlist", crewlist_documents[1].c_str(),
                         {"$[0].display_name: 1 is not of type 'string', 'null'",
                          "$[0].persons[0].display_name: None is not of type 'string'",
                          "$[0].persons[0]: Additional properties are not allowed ('x' was unexpected)"}},
                    Case{"crewlist", crewlist_documents[2].c_str(),
                         {"$[0].persons[0]: 'uid' is a required property", "$[0]: 'display_name' is a required property",
                          "$[1].persons: None is not of type 'array'"}}));

// What Python's own parser lets through but JSON does not have: its special numbers, a key twice,
// a second document, bytes that are not UTF-8.
INSTANTIATE_TEST_SUITE_P(
    NotJson, SchemaCase,
    testing::Values(Case{"crewlist", R"([{"display_name":NaN,"persons":[]}])", {"not a JSON document: NaN is not JSON"}},
                    Case{"crewlist", R"([{"display_name":"a","display_name":"b","persons":[]}])",
                         {"not a JSON document: duplicate key \"display_name\""}},
                    Case{"rollcall", "[]\n[]\n", {"not a JSON document: Extra data: line 2 column 1 (char 3)"}},
                    Case{"rollcall", "[\"\xff\"]",
                         {"not a JSON document: 'utf-8' codec can't decode byte 0xff in position 2: invalid start byte"}}));

}  // namespace
