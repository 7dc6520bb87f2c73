#include "crewlist/project.h"

#include <algorithm>
#include <utility>

#include "directory/support/json_text.h"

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

std::string project_document(const std::vector<Project>& projects) {
  std::string document = "[";
  for (const Project& project : projects) {
    if (&project != &projects.front()) {
      document += ',';
    }
    document += R"({"display_name":)";
    if (project.display_name) {
      directory::append_json_string(document, *project.display_name);
    } else {
      document += "null";
    }
    document += R"(,"persons":[)";
    for (const Person& person : project.persons) {
      if (&person != &project.persons.front()) {
        document += ',';
      }
      document += R"({"dn":)";
      directory::append_json_string(document, person.dn);
      document += R"(,"display_name":)";
      directory::append_json_string(document, person.display_name);
      document += R"(,"uid":)";
      directory::append_json_string(document, person.uid);
      document += '}';
    }
    document += "]}";
  }
  document += ']';
  return document;
}

}  // namespace crewlist
