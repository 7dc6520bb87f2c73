#include "rollcall/person.h"

#include <algorithm>

#include "directory/json_text.h"

namespace rollcall {

void sort_by_uid(std::vector<Person>& persons) {
  // std::string compares as unsigned bytes: no locale, no case folding.
  std::ranges::stable_sort(persons, {}, &Person::uid);
}

std::string person_document(const std::vector<Person>& persons) {
  std::string document = "[";
  for (const Person& person : persons) {
    if (&person != &persons.front()) {
      document += ',';
    }
    document += R"({"dn":)";
    directory::append_json_string(document, person.dn);
    document += R"(,"display_name":)";
    directory::append_json_string(document, person.display_name);
    document += R"(,"uid":)";
    directory::append_json_string(document, person.uid);
    document += R"(,"emails":)";
    directory::append_json_strings(document, person.emails);
    document += R"(,"organizations":)";
    directory::append_json_strings(document, person.organizations);
    document += '}';
  }
  document += ']';
  return document;
}

}  // namespace rollcall
