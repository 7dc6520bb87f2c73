#include "rollcall/do_search.h"

#include <memory>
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

// Persons are made from the entries as they arrive, while the server still sends the rest. The
// first entry that does not map ends the mapping; its failure counts only once the search itself
// has succeeded.
struct PersonMapper {
  std::unique_ptr<PersonListing> persons = std::make_unique<PersonListing>();  // the listing does not move
  std::optional<directory::EntryMappingError> failure;

  void operator()(directory::DirectoryEntry&& entry) {
    if (failure) {
      return;
    }
    auto mapped = person_mapping.map_entry(std::move(entry));
    if (!mapped) {
      failure = std::move(mapped.error());
      return;
    }
    auto& [dn, display_name, uid, emails, organizations] = *mapped;
    persons->add({directory::dn_to_text(dn), std::move(display_name), std::move(uid), std::move(emails),
                  std::move(organizations)});
  }
};

}  // namespace

std::string display_text(const RollcallError& error) {
  return std::visit([](const auto& component) { return display_text(component); }, error.failure);
}

asio::awaitable<std::expected<void, RollcallError>> do_search(asio::any_io_executor worker) {
  auto session = co_await directory::open_directory_session(std::move(worker));
  if (!session) {
    co_return std::unexpected(RollcallError{std::move(session.error())});
  }
  // Named before the co_await: g++ 12 destroys a braced temporary in its operand twice.
  std::string base = "ou=people," + session->base_dn;
  PersonMapper mapper;
  auto listed = co_await directory::search_directory(*session, std::move(base), directory::SearchScope::SingleLevel,
                                                     "(objectClass=person)", person_mapping.attribute_names(),
                                                     std::move(mapper));
  if (!listed) {
    co_return std::unexpected(RollcallError{std::move(listed.error())});
  }
  if (listed->failure) {
    co_return std::unexpected(RollcallError{std::move(*listed->failure)});
  }

  // Every value is UTF-8 by now, as the document needs: text attributes are checked on receipt
  // and DNs are written as hex where they are not.
  directory::print_document(listed->persons->sorted_document());
  co_return std::expected<void, RollcallError>{};
}

}  // namespace rollcall
