#include "crewlist/project.h"

#include <algorithm>
#include <utility>

namespace crewlist {

std::optional<std::string> display_name_of(std::vector<std::string>&& cn_values) {
  if (cn_values.size() != 1) {
    return std::nullopt;
  }
  return std::move(cn_values.front());
}

void sort_and_deduplicate(std::vector<Person>& persons) {
  // std::string compares as unsigned bytes: no locale, no case folding.
  std::ranges::stable_sort(persons, {}, &Person::uid);
  const auto duplicates = std::ranges::unique(persons);
  persons.erase(duplicates.begin(), duplicates.end());
}

void sort_projects(std::vector<Project>& projects) {
  // An empty optional orders before every name.
  std::ranges::stable_sort(projects, {}, &Project::display_name);
}

nlohmann::ordered_json project_document(std::vector<Project>&& projects) {
  auto document = nlohmann::ordered_json::array();
  for (auto& project : projects) {
    auto persons = nlohmann::ordered_json::array();
    for (auto& person : project.persons) {
      persons.push_back({
          {"dn", std::move(person.dn)},
          {"display_name", std::move(person.display_name)},
          {"uid", std::move(person.uid)},
      });
    }
    nlohmann::ordered_json display_name = nullptr;
    if (project.display_name) {
      display_name = std::move(*project.display_name);
    }
    document.push_back({{"display_name", std::move(display_name)}, {"persons", std::move(persons)}});
  }
  return document;
}

}  // namespace crewlist
