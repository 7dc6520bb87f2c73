#include "rollcall/do_search.h"

#include <utility>
#include <vector>

#include "directory/frame.h"
#include "directory/search.h"
#include "directory/session.h"
#include "rollcall/person.h"

namespace rollcall {
namespace {

using directory::RequiredText;
using directory::TextList;

constexpr directory::EntryMapping person_mapping{RequiredText{"displayName"}, RequiredText{"uid"}, TextList{"mail"},
                                                 TextList{"o"}};

}  // namespace

std::string display_text(const RollcallError& error) {
  return std::visit([](const auto& component) { return display_text(component); }, error.failure);
}

asio::awaitable<std::expected<void, RollcallError>> do_search() {
  auto session = co_await directory::open_directory_session();
  if (!session) {
    co_return std::unexpected(RollcallError{std::move(session.error())});
  }
  std::string base = "ou=people," + session->base_dn;
  auto entries = co_await directory::search_directory(*session, std::move(base), directory::SearchScope::SingleLevel,
                                                      "(objectClass=person)", person_mapping.attribute_names());
  if (!entries) {
    co_return std::unexpected(RollcallError{std::move(entries.error())});
  }

  std::vector<Person> persons;
  persons.reserve(entries->size());
  for (auto& entry : *entries) {
    auto mapped = person_mapping.map_entry(std::move(entry));
    if (!mapped) {
      co_return std::unexpected(RollcallError{std::move(mapped.error())});
    }
    auto& [dn, display_name, uid, emails, organizations] = *mapped;
    persons.push_back({directory::dn_to_text(dn), std::move(display_name), std::move(uid), std::move(emails),
                       std::move(organizations)});
  }
  entries->clear();

  sort_by_uid(persons);
  // Every value is UTF-8 by now, as the document needs: text attributes are checked on receipt
  // and DNs are written as hex where they are not.
  directory::print_document(person_document(persons));
  co_return std::expected<void, RollcallError>{};
}

}  // namespace rollcall
