// Run by the time-limit tests in the sealed setting of the program runner: the shared frame
// around a do_search that opens the session with short limits and searches the people unit, as
// the programs do with their own limits, so that their failure paths show in well under a second.
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "directory/frame/frame.h"
#include "directory/search/search.h"
#include "directory/session/session.h"

namespace {

using namespace std::chrono_literals;

constexpr directory::ldap::ConnectionLimits short_limits{.connect = 400ms, .reply = 400ms};

struct TimedRunError {
  std::variant<directory::DirectoryConnectError, directory::SearchFailure> failure;
};

std::string display_text(const TimedRunError& error) {
  return std::visit([](const auto& component) { return directory::display_text(component); }, error.failure);
}

asio::awaitable<std::expected<void, TimedRunError>> do_search(asio::any_io_executor worker) {
  auto session = co_await directory::open_directory_session(std::move(worker), short_limits);
  if (!session) {
    co_return std::unexpected(TimedRunError{std::move(session.error())});
  }
  // Named before the co_await: g++ 12 mishandles temporaries in its operand.
  std::string base = "ou=people," + session->base_dn;
  std::vector<std::string> attributes{"uid"};
  auto found = co_await directory::search_directory(*session, std::move(base), directory::SearchScope::SingleLevel,
                                                    "(objectClass=person)", std::move(attributes));
  if (!found) {
    co_return std::unexpected(TimedRunError{std::move(found.error())});
  }
  nlohmann::json dns = nlohmann::json::array();
  for (const directory::DirectoryEntry& entry : *found) {
    dns.push_back(entry.dn);
  }
  directory::print_document(dns.dump());
  co_return std::expected<void, TimedRunError>{};
}

}  // namespace

int main(int argc, char** argv) {
  return directory::run_program("time_limits", {"Lists the DNs below ou=people.", {argv, static_cast<std::size_t>(argc)}},
                                do_search);
}
