#include "rollcall/do_search.h"

#include <optional>
#include <utility>
#include <vector>

#include "directory/frame/frame.h"
#include "directory/search/search.h"
#include "directory/session/session.h"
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

asio::awaitable<std::expected<void, RollcallError>> do_search(asio::any_io_executor worker) {
  auto session = co_await directory::open_directory_session(std::move(worker));
  if (!session) {
    co_return std::unexpected(RollcallError{std::move(session.error())});
  }
  std::string base = "ou=people," + session->base_dn;
  // Persons are made from the entries as they arrive, while the server still sends the rest.
  // The first entry that does not map ends the mapping; its failure counts only once the search
  // itself has succeeded.
  PersonListing persons;
  std::optional<directory::EntryMappingError> mapping_failure;
  directory::EntryReceiver map_person = [&persons, &mapping_failure](directory::DirectoryEntry&& entry) {
    if (mapping_failure) {
      return;
    }
    auto mapped = person_mapping.map_entry(std::move(entry));
    if (!mapped) {
      mapping_failure = std::move(mapped.error());
      return;
    }
    auto& [dn, display_name, uid, emails, organizations] = *mapped;
    persons.add({directory::dn_to_text(dn), std::move(display_name), std::move(uid), std::move(emails),
                 std::move(organizations)});
  };
  auto searched = co_await directory::search_directory(*session, std::move(base), directory::SearchScope::SingleLevel,
                                                       "(objectClass=person)", person_mapping.attribute_names(),
                                                       std::move(map_person));
  if (!searched) {
    co_return std::unexpected(RollcallError{std::move(searched.error())});
  }
  if (mapping_failure) {
    co_return std::unexpected(RollcallError{std::move(*mapping_failure)});
  }

  // Every value is UTF-8 by now, as the document needs: text attributes are checked on receipt
  // and DNs are written as hex where they are not.
  directory::print_document(persons.sorted_document());
  co_return std::expected<void, RollcallError>{};
}

}  // namespace rollcall
