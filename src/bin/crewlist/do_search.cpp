#include "crewlist/do_search.h"

#include <array>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "crewlist/log_target.h"
#include "crewlist/project.h"
#include "crewlist/search_fitting_type.h"
#include "directory/frame/frame.h"
#include "directory/log/log.h"
#include "directory/search/dn.h"
#include "directory/search/entry_mapping.h"
#include "directory/search/search.h"
#include "directory/session/session.h"

namespace crewlist {
namespace {

using directory::TextList;

// cn, then the related DNs of every role in role order.
constexpr directory::EntryMapping project_mapping{TextList{"cn"},
                                                  TextList{roles[0].attribute},
                                                  TextList{roles[1].attribute},
                                                  TextList{roles[2].attribute},
                                                  TextList{roles[3].attribute},
                                                  TextList{roles[4].attribute}};

using RelatedDns = std::array<std::vector<std::string>, roles.size()>;

// The persons of every related DN, role by role and in value order, as resolved.
asio::awaitable<std::expected<std::vector<Person>, CrewlistError>> related_persons(
    directory::DirectorySession& session, const directory::ParsedDn& project_dn, const RelatedDns& related) {
  std::vector<Person> persons;
  for (std::size_t role = 0; role < roles.size(); ++role) {
    for (const auto& dn : related[role]) {
      auto found = co_await search_fitting_type(session, dn);
      if (!found) {
        co_return std::unexpected(referenced(
            std::move(found.error()), dn,
            fmt::format("{} of project '{}'", roles[role].wording, directory::dn_to_text(project_dn))));
      }
      persons.insert(persons.end(), std::make_move_iterator(found->begin()), std::make_move_iterator(found->end()));
    }
  }
  co_return persons;
}

}  // namespace

asio::awaitable<std::expected<void, CrewlistError>> do_search(asio::any_io_executor worker) {
  auto session = co_await directory::open_directory_session(std::move(worker));
  if (!session) {
    co_return std::unexpected(CrewlistError(std::move(session.error())));
  }
  auto entries = co_await directory::search_directory(*session, fmt::format("ou=projects,{}", session->base_dn),
                                                      directory::SearchScope::SingleLevel, "(objectClass=project)",
                                                      project_mapping.attribute_names());
  if (!entries) {
    co_return std::unexpected(CrewlistError(std::move(entries.error())));
  }
  std::vector<Project> projects;
  for (auto& entry : *entries) {
    auto mapped = project_mapping.map_entry(std::move(entry));
    if (!mapped) {
      co_return std::unexpected(CrewlistError(std::move(mapped.error())));
    }
    auto& [project_dn, cn, owner, client, executor, leader, member] = *mapped;
    // The DN is rendered only for a record that is written: rendering it costs about as much as
    // mapping the whole entry.
    if (directory::log::enabled(directory::log::Level::Debug, log_target)) {
      directory::log::record(directory::log::Level::Debug, log_target, "Now processing entry {}",
                             directory::diagnostic_rendering(project_dn));
    }
    const RelatedDns related{std::move(owner), std::move(client), std::move(executor), std::move(leader),
                             std::move(member)};
    auto persons = co_await related_persons(*session, project_dn, related);
    if (!persons) {
      co_return std::unexpected(std::move(persons.error()));
    }
    sort_and_deduplicate(*persons);
    projects.push_back(listed_project(display_name_of(std::move(cn)), *persons));
  }
  sort_projects(projects);
  // Every text is UTF-8 by now, as the document needs: attribute values are checked on receipt
  // and DNs are written as hex where they are not.
  directory::print_document(project_document(projects));
  co_return std::expected<void, CrewlistError>{};
}

}  // namespace crewlist
