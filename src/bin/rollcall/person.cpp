#include "rollcall/person.h"

#include <algorithm>

namespace rollcall {

void sort_by_uid(std::vector<Person>& persons) {
  // std::string compares as unsigned bytes: no locale, no case folding.
  std::ranges::stable_sort(persons, {}, &Person::uid);
}

nlohmann::ordered_json person_document(std::vector<Person>&& persons) {
  auto document = nlohmann::ordered_json::array();
  for (auto& person : persons) {
    document.push_back({
        {"dn", std::move(person.dn)},
        {"display_name", std::move(person.display_name)},
        {"uid", std::move(person.uid)},
        {"emails", std::move(person.emails)},
        {"organizations", std::move(person.organizations)},
    });
  }
  return document;
}

}  // namespace rollcall
