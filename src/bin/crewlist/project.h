// One listed project, the roles that relate persons to it, and the order of the listing.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crewlist/person.h"
#include "directory/log/log.h"

namespace crewlist {

// A project as it is listed: its name, which orders the listing, and its JSON object, written as
// soon as its persons are known so that they need not be kept.
struct Project {
  std::optional<std::string> display_name;  // none unless the entry has exactly one cn
  std::string object;  // after a comma, as every object but the first stands in the document
};

// A project attribute whose values are the DNs of related entries.
struct Role {
  std::string_view attribute;
  std::string_view wording;  // names the role in the reference line of a failed lookup
};

// In the order in which the related DNs are resolved.
inline constexpr std::array<Role, 5> roles{{
    {"owner", "an owner"},
    {"client", "a client"},
    {"executor", "an executor"},
    {"leader", "a leader"},
    {"member", "a member"},
}};

// The single cn value; none when there is no value or more than one.
std::optional<std::string> display_name_of(std::vector<std::string>&& cn_values);

// By uid, byte-wise and stable; then of each run of adjacent persons equal in all fields only
// the first stays. Equal persons kept apart by another with the same uid all stay.
void sort_and_deduplicate(std::vector<Person>& persons);

// The project with its object {"display_name", "persons": [{"dn", "display_name", "uid"}]}, keys
// in field order, a missing display name as null, persons in their order, written straight into
// the text: a tree of every project and person would cost more to build and free than the
// listing's own work on them.
Project listed_project(std::optional<std::string> display_name, const std::vector<Person>& persons);

// Unnamed projects first, then by display name, byte-wise; equal names keep their order.
void sort_projects(std::vector<Project>& projects);

// The JSON array of the projects' objects in order, in pieces that point into `projects`.
directory::log::PieceSource project_document(const std::vector<Project>& projects);

}  // namespace crewlist
