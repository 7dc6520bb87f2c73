/*
 * Orders persons and projects and writes each project's JSON as text. A project's persons must be
 * sorted and deduplicated before its object is written, because the text is final from then on.
 * The document is then just the finished objects in project order.
 */
#include "crewlist/project.h"

#include <algorithm>
#include <utility>

#include "directory/frame/json_array.h"
#include "directory/frame/person_json.h"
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
  // Sorting by uid has brought persons equal in all fields together, unless a different one shares
  // their uid.
  const auto duplicates = std::ranges::unique(persons);
  persons.erase(duplicates.begin(), duplicates.end());
}

void sort_projects(std::vector<Project>& projects) {
  // An empty optional orders before every name.
  std::ranges::stable_sort(projects, {}, &Project::display_name);
}

// No name and no persons give ,{"display_name":null,"persons":[]} with its leading comma.
Project listed_project(std::optional<std::string> display_name, const std::vector<Person>& persons) {
  std::string object = R"(,{"display_name":)";
  if (display_name) {
    directory::append_json_string(object, *display_name);
  } else {
    object += "null";
  }
  object += R"(,"persons":[)";
  for (const Person& person : persons) {
    // Compares addresses, not values, so a later person equal to the first still gets its comma.
    if (&person != &persons.front()) {
      object += ',';
    }
    directory::append_person_identity(object, person.dn, person.display_name, person.uid);
    // The identity text leaves the person's object open, so it is closed here.
    object += '}';
  }
  object += "]}";
  return {std::move(display_name), std::move(object)};
}

// The pieces are views, so the vector must stay alive and unchanged until the document is printed.
directory::log::PieceSource project_document(const std::vector<Project>& projects) {
  return directory::json_array_pieces(
      projects.size(), [&projects](std::size_t index) -> std::string_view { return projects[index].object; });
}

}  // namespace crewlist
